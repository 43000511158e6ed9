/*
 * Holds the help screen as constant tables and joins them into one text: version line, usage,
 * commands, options, examples, environment variables and tool names. The text is built on the
 * first request and kept, and both public functions return views into that one string. The form
 * with the version is the whole string; the plain help is the same string without its first line,
 * so the version line has to stay at the front. The tables are only printed: the argument parser
 * has its own, and a change to an option has to be made in both places.
 */
#include "cli/src/help_text.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace moxel {
namespace {

// Two texts of one help entry. In most tables they are the columns of one line; in the examples
// the left text is a remark and the right one the command printed below it.
struct Row {
    std::string_view left;
    std::string_view right;
};

// The left texts here and in the options must stay shorter than the column width of 31 passed in
// build_help_text. The longest now, "--append-system-prompt <text>", has 29 characters, which
// leaves two spaces before its description.
constexpr Row commands[] = {
    {"moxel install <source>", "Install a package (git url/shorthand or path)"},
    {"moxel remove <name>", "Remove an installed package (alias: uninstall)"},
    {"moxel list", "List packages declared in moxel.toml"},
    {"moxel update [target|self]", "Re-fetch installed packages (self/qo: no-op)"},
    {"moxel config", "Print the resolved config and key paths"},
    {"moxel changelog", "Print the embedded changelog (same as --changelog)"},
};

// An empty left column continues the description of the row above.
constexpr Row options[] = {
    {"--provider <name>", "Provider name (default: anthropic)"},
    {"--model <pattern>", "Model id/pattern; accepts provider/id and :<thinking>"},
    {"--api-key <key>", "Override the API key (defaults to env vars)"},
    {"--system-prompt <text>", "Replace the base system prompt"},
    {"--append-system-prompt <text>", "Append text to the system prompt (repeatable)"},
    {"--mode <text|json|rpc>", "Output mode (default: text/print)"},
    {"--print, -p [msg]", "Non-interactive; process the prompt and exit"},
    {"--continue, -c", "Continue the most recent session (this cwd)"},
    {"--resume, -r", "Select a session to resume (picker; headless: most recent)"},
    {"--session <path|id>", "Open a specific session file or partial UUID"},
    {"--fork <path|id>", "Fork a session into a new one"},
    {"--session-dir <dir>", "Base directory for session storage and lookup"},
    {"--no-session", "Ephemeral run (do not persist)"},
    {"--models <patterns>", "Comma-separated model patterns for Ctrl+P cycling"},
    {"", "Supports globs (anthropic/*, *sonnet*), fuzzy, and :thinking"},
    {"--no-tools, -nt", "Disable all tools (built-in, plugin, and MCP)"},
    {"--no-builtin-tools, -nbt", "Disable built-in tools but keep plugin/MCP tools"},
    {"--tools, -t <csv>", "Allowlist of tool names to enable"},
    {"--exclude-tools, -xt <csv>", "Comma-separated tool names to exclude"},
    {"--thinking <level>", "Thinking level: off, minimal, low, medium, high, xhigh"},
    {"--extension, -e <dir>", "Load the plugins in a folder (repeatable)"},
    {"--no-extensions, -ne", "Disable plugin discovery (explicit -e paths still load)"},
    {"--skill <path>", "Load a skill file or directory (repeatable)"},
    {"--no-skills, -ns", "Disable skill discovery and loading"},
    {"--prompt-template <path>", "Load a prompt template file or directory (repeatable)"},
    {"--no-prompt-templates, -np", "Disable prompt template discovery and loading"},
    {"--theme <path>", "Load a theme file (repeatable; first wins)"},
    {"--no-themes", "Disable theme discovery (use the built-in default)"},
    {"--no-context-files, -nc", "Ignore AGENTS.md / CLAUDE.md discovery"},
    {"--list-sessions", "List sessions for this directory and exit"},
    {"--tree", "Print the session's entry tree and exit"},
    {"--navigate <entryId>", "Move the session leaf to an entry and exit"},
    {"--export <file>", "Export a session to standalone HTML and exit"},
    {"--share [file]", "Export a session and upload it to a gist (gh)"},
    {"--changelog", "Print the embedded changelog and exit"},
    {"--name <name>", "Set the (most recent) session's display name"},
    {"--set-key <provider>=<key>", "Store an API key in ~/.moxel/auth.json (0600)"},
    {"", "<key> \"-\": read it from stdin (not echoed)"},
    {"--login <provider>", "OAuth login (anthropic); store tokens (0600)"},
    {"--logout <provider>", "Remove stored credentials for a provider"},
    {"--auth-status", "Show which providers have stored credentials"},
    {"--list-models [search]", "List available models (optional fuzzy search)"},
    {"--verbose", "Force verbose startup output"},
    {"--offline", "Disable startup network operations (same as MOXEL_OFFLINE=1)"},
    {"--help, -h", "Show this help"},
    {"--version, -v", "Show version number"},
};

// Not printed through append_table: the remarks are too long for a left column, so each pair takes
// two lines. Raw strings keep the quotes of the shell commands readable.
constexpr Row examples[] = {
    {"# Interactive mode", "moxel"},
    {"# Interactive mode with an initial prompt", R"(moxel "List all .rs files in src/")"},
    {"# Include files in the initial message", R"(moxel @prompt.md @notes.txt "Summarize these")"},
    {"# Non-interactive mode (process and exit)", R"(moxel -p "List all .rs files in src/")"},
    {"# Continue the previous session", R"(moxel --continue "What did we change?")"},
    {"# Use a model with a provider prefix (no --provider needed)",
     R"(moxel --model openai/gpt-4o "Help me refactor this code")"},
    {"# Use a local model declared in ~/.moxel/models.json (llama.cpp / Ollama)",
     R"(moxel --provider ollama --model qwen2.5-coder:7b -p "Summarize the README")"},
    {"# Use a model with a thinking-level shorthand",
     R"(moxel --model sonnet:high "Solve this complex problem")"},
    {"# Limit model cycling (Ctrl+P) to specific models",
     R"(moxel --models 'anthropic/*,*haiku*' "Compare these answers")"},
    {"# Read-only mode (no file modifications possible)",
     R"(moxel --tools read,grep,find,ls -p "Review the code in src/")"},
    {"# Export a session to HTML", "moxel --export session.html"},
};

// The longest name, GOOGLE_APPLICATION_CREDENTIALS, has 30 characters, so this table needs a wider
// column than the options and is printed with 33.
constexpr Row environment[] = {
    {"ANTHROPIC_API_KEY", "Anthropic Claude API key"},
    {"ANTHROPIC_OAUTH_TOKEN", "Anthropic OAuth token (preferred over the API key)"},
    {"OPENAI_API_KEY", "OpenAI GPT API key (also used by openai-codex)"},
    {"AZURE_OPENAI_API_KEY", "Azure OpenAI API key (or AZURE_API_KEY)"},
    {"GEMINI_API_KEY", "Google Gemini API key (or GOOGLE_API_KEY)"},
    {"DEEPSEEK_API_KEY", "DeepSeek API key"},
    {"GROQ_API_KEY", "Groq API key"},
    {"CEREBRAS_API_KEY", "Cerebras API key"},
    {"XAI_API_KEY", "xAI Grok API key"},
    {"FIREWORKS_API_KEY", "Fireworks API key"},
    {"OPENROUTER_API_KEY", "OpenRouter API key"},
    {"AI_GATEWAY_API_KEY", "Vercel AI Gateway API key"},
    {"ZAI_API_KEY", "ZAI API key"},
    {"MISTRAL_API_KEY", "Mistral API key"},
    {"MINIMAX_API_KEY", "MiniMax API key"},
    {"MOONSHOT_API_KEY", "Moonshot AI API key"},
    {"OPENCODE_API_KEY", "OpenCode Zen/Go API key"},
    {"KIMI_API_KEY", "Kimi For Coding API key"},
    {"AWS_PROFILE / AWS_REGION", "Amazon Bedrock profile/region (bearer/keys via env)"},
    {"GOOGLE_APPLICATION_CREDENTIALS", "Google Vertex AI credentials (ambient auth)"},
    {"MOXEL_CONFIG_DIR", "Config directory (default: ~/.moxel)"},
    {"MOXEL_CACHE_RETENTION", "Prompt-cache TTL: 'long' for a 1h TTL (default: short)"},
    {"MOXEL_COMPACT_RESERVE", "Override compaction reserve tokens"},
    {"MOXEL_COMPACT_KEEP", "Override compaction keep-recent tokens"},
    {"MOXEL_LOG", "Log filter: comma-separated level or target=level directives (default: warn)"},
    {"MOXEL_OFFLINE", "Disable startup network ops when 1/true/yes"},
};

// Short names, so a column of 8 is enough: "write" is followed by three spaces.
constexpr Row tool_names[] = {
    {"read", "Read file contents"},
    {"bash", "Execute bash commands"},
    {"edit", "Edit files with find/replace"},
    {"write", "Write files (creates/overwrites)"},
    {"grep", "Search file contents (read-only, off by default)"},
    {"find", "Find files by glob pattern (read-only, off by default)"},
    {"ls", "List directory contents (read-only, off by default)"},
};

// Writes the heading and one line per row, with no blank line before or after; the caller sets
// those. N is deduced from the array, so tables of different lengths need no separate count.
template <std::size_t N>
void append_table(std::string& out, std::string_view heading, const Row (&rows)[N],
                  std::size_t left_width) {
    out += heading;
    out += '\n';
    // The inner braces take left_width as the width of the left text. "ls" with width 8 becomes
    // two spaces of indent, "ls" and six spaces of padding. An empty left text becomes padding
    // alone, so its description lines up under the one above. The width is a minimum: a longer
    // text is not cut, but runs straight into its description.
    for (const Row& row : rows)
        fmt::format_to(std::back_inserter(out), "  {:<{}}{}\n", row.left, left_width, row.right);
}

// Fixes the order of the sections and the blank lines between them. Each column width has to
// exceed the longest left text of its table.
std::string build_help_text() {
    std::string out;
    // Has to come first, because help_text drops everything up to the first line feed.
    out += version_line;
    // The line feed at the start ends the version line, so the text is certain to contain the one
    // that help_text searches for.
    out += "\nmoxel - a small, extensible coding agent with read, bash, edit, write tools\n";
    out += "\nUsage:\n  moxel [options] [@files...] [messages...]\n\n";
    append_table(out, "Commands:", commands, 31);
    out += '\n';
    append_table(out, "Options:", options, 31);
    out += "\nExamples:\n";
    for (const Row& example : examples) {
        // Each example ends with a blank line, so the next table follows without an extra line
        // feed, unlike the tables before and after.
        fmt::format_to(std::back_inserter(out), "  {}\n  {}\n\n", example.left, example.right);
    }
    append_table(out, "Environment Variables:", environment, 33);
    out += '\n';
    append_table(out, "Built-in Tool Names:", tool_names, 8);
    return out;
}

}  // namespace

// The static local is built once, on the first call, and C++ makes that initialization safe when
// several threads arrive together. The returned view points into it, so it stays valid until
// static objects are destroyed at exit, and callers need no copy.
std::string_view help_and_version_text() {
    static const std::string text = build_help_text();
    return text;
}

std::string_view help_text() {
    const std::string_view text = help_and_version_text();
    // Skips past the first line feed without copying, so the result is a view into the same static
    // string. With a version line of one line, it begins at "moxel - a small, extensible coding
    // agent".
    return text.substr(text.find('\n') + 1);
}

}  // namespace moxel
