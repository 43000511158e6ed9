#include "session/src/export.h"

namespace moxel {

// Light and dark palettes as custom properties; the page follows the reader's colour scheme.
const std::string_view kSessionPageStyle = R"css(
:root {
  color-scheme: light dark;
  --bg: #fafafa;
  --fg: #1c1c1c;
  --muted: #555;
  --rule: #ddd;
  --user-bg: #e7f0ff;
  --user-bd: #c5dbff;
  --assist-bg: #ffffff;
  --assist-bd: #e3e3e3;
  --tool-bg: #f3f0e7;
  --tool-bd: #e2dbc5;
  --err-bg: #fde8e8;
  --err-bd: #f5b5b5;
  --code-bg: rgba(0,0,0,0.05);
  --link: #2456c4;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #1a1a1a;
    --fg: #e4e4e4;
    --muted: #aaa;
    --rule: #333;
    --user-bg: #1e2c44;
    --user-bd: #2c4366;
    --assist-bg: #232323;
    --assist-bd: #383838;
    --tool-bg: #2a271e;
    --tool-bd: #463f2c;
    --err-bg: #3a1f1f;
    --err-bd: #5e2c2c;
    --code-bg: rgba(255,255,255,0.07);
    --link: #6ea8ff;
  }
}
* {
  box-sizing: border-box;
}
body {
  font-family: -apple-system, system-ui, 'Segoe UI', Roboto, sans-serif;
  max-width: 52rem; margin: 0 auto; padding: 2rem 1rem;
  line-height: 1.55; color: var(--fg); background: var(--bg);
}
a {
  color: var(--link);
}
.session-header {
  border-bottom: 1px solid var(--rule); margin-bottom: 1.5rem;
}
.session-header h1 {
  font-size: 1.4rem; margin: 0 0 0.5rem;
}
.meta {
  display: grid; grid-template-columns: max-content 1fr; gap: 0.1rem 1rem;
  font-size: 0.85rem; color: var(--muted); margin: 0 0 1rem;
}
.meta dt {
  font-weight: 600;
}
.meta dd {
  margin: 0; word-break: break-all;
}
.conversation {
  display: flex; flex-direction: column; gap: 1rem;
}
.msg {
  border-radius: 0.5rem; padding: 0.75rem 1rem; border: 1px solid transparent;
}
.msg .role {
  font-size: 0.7rem; text-transform: uppercase; letter-spacing: 0.05em;
  font-weight: 700; opacity: 0.7; margin-bottom: 0.35rem;
}
.msg .content {
  word-wrap: break-word;
}
.msg .content > :first-child {
  margin-top: 0;
}
.msg .content > :last-child {
  margin-bottom: 0;
}
.msg .content h1, .msg .content h2, .msg .content h3,
.msg .content h4, .msg .content h5, .msg .content h6 {
  font-size: 1.05rem; margin: 0.8rem 0 0.4rem; line-height: 1.3;
}
.msg .content p {
  margin: 0.5rem 0;
}
.msg .content ul, .msg .content ol {
  margin: 0.5rem 0; padding-left: 1.4rem;
}
.msg .content li {
  margin: 0.15rem 0;
}
.msg .content blockquote {
  margin: 0.5rem 0; padding: 0.1rem 0.9rem;
  border-left: 3px solid var(--rule); color: var(--muted);
}
.msg .content table {
  border-collapse: collapse; margin: 0.5rem 0; display: block; overflow-x: auto;
}
.msg .content th, .msg .content td {
  border: 1px solid var(--rule); padding: 0.2rem 0.6rem; text-align: left;
}
.msg.user {
  background: var(--user-bg); border-color: var(--user-bd);
}
.msg.assistant {
  background: var(--assist-bg); border-color: var(--assist-bd);
}
.msg.tool {
  background: var(--tool-bg); border-color: var(--tool-bd);
}
.msg.error {
  background: var(--err-bg); border-color: var(--err-bd);
}
.thinking {
  opacity: 0.6; font-style: italic; border-left: 2px solid currentColor;
  padding-left: 0.6rem; margin: 0.4rem 0;
}
.toolcall {
  margin: 0.4rem 0;
}
.toolname {
  font-family: ui-monospace, SFMono-Regular, Menlo, monospace;
  font-weight: 700; font-size: 0.8rem;
}
code {
  font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: 0.85em;
  background: var(--code-bg); padding: 0.1rem 0.3rem; border-radius: 0.25rem;
}
pre {
  background: var(--code-bg); padding: 0.6rem 0.75rem; border-radius: 0.4rem;
  overflow-x: auto;
}
pre code {
  background: none; padding: 0; font-size: 0.8rem;
}
.toolcall pre, .msg.tool .content {
  font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: 0.8rem;
  white-space: pre-wrap; background: var(--code-bg); padding: 0.5rem;
  border-radius: 0.3rem; overflow-x: auto;
}
.empty {
  color: var(--muted); font-style: italic;
}
)css";

}  // namespace moxel
