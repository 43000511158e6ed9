/*
 * Builds the page as one growing string. render_page writes the head and the session's details,
 * then lets its caller feed it messages one at a time; append_section wraps each in a section and
 * append_block writes its blocks by kind. Both render_session_html overloads go through
 * render_page, so their pages cannot drift apart. Text from the session passes through an escaping
 * function or the markdown renderer before it joins the markup, and a new field must do the same.
 */
#include "session/src/export.h"

#include "platform/src/tool_output_text.h"
#include "session/src/session_file.h"

namespace moxel {
namespace {

struct SectionKind {
    // Goes into the class attribute, where a blank separates names: "tool error" carries the class
    // "tool" as well as "error".
    std::string_view class_words;
    std::string_view role_label;
};

SectionKind section_kind(const Message& message) {
    if (message.as_user()) return {"user", "user"};
    if (message.as_assistant()) return {"assistant", "assistant"};
    // What is neither from the user nor from the assistant is taken to be a tool result; a further
    // kind of message would need its own case before this line, here and in message_content.
    if (message.as_tool_result()->is_error) return {"tool error", "tool result (error)"};
    return {"tool", "tool result"};
}

// The reference points into the message and is good only as long as the message is.
const std::vector<ContentBlock>& message_content(const Message& message) {
    if (auto* user = message.as_user()) return user->content;
    if (auto* assistant = message.as_assistant()) return assistant->content;
    return message.as_tool_result()->content;
}

std::string pretty_arguments(const Json& arguments) {
    try {
        return to_pretty_json_text(arguments);
    } catch (const std::exception&) {
        // Arguments that cannot be written out leave an empty box under the tool's name instead of
        // costing the whole page.
        return {};
    }
}

// How the text blocks of a message are written.
enum class TextForm : std::uint8_t { Markdown, Plain, ToolOutput };

// Only the assistant's text is read as markdown: a line "# a" becomes a heading there, but stays
// as typed in a user's message.
TextForm text_form(const Message& message) {
    if (message.as_assistant()) return TextForm::Markdown;
    if (message.as_user()) return TextForm::Plain;
    return TextForm::ToolOutput;
}

std::string text_html(std::string_view text, TextForm form) {
    switch (form) {
        case TextForm::Markdown:
            return render_markdown_blocks(text);
        case TextForm::Plain:
            return escape_with_line_breaks(text);
        case TextForm::ToolOutput:
            // Cleaned as the transcript shows it: the page must not carry what a program sent
            // to its terminal.
            return escape_with_line_breaks(prepare_tool_output(text));
    }
    return {};
}

// A block of none of these four kinds adds nothing to the page.
void append_block(std::string& page, const ContentBlock& block, TextForm form) {
    if (auto* text = block.as_text()) {
        page += text_html(text->text.view(), form);
    } else if (auto* thinking = block.as_thinking()) {
        page += "<div class=\"thinking\">" + escape_with_line_breaks(thinking->thinking.view()) +
                "</div>";
    } else if (auto* image = block.as_image()) {
        page += "<img alt=\"image\" src=\"data:" + escape_html(image->mime_type) + ";base64,";
        page += escape_html(image->data);
        page += "\">";
    } else if (auto* call = block.as_tool_call()) {
        // The pre element keeps the line breaks and indentation of the arguments.
        page += "<div class=\"toolcall\"><span class=\"toolname\">" + escape_html(call->name) +
                "</span><pre>" + escape_html(pretty_arguments(*call->arguments)) + "</pre></div>";
    }
}

void append_section(std::string& page, const Message& message) {
    const SectionKind kind = section_kind(message);
    page += "<section class=\"msg ";
    page += kind.class_words;
    page += "\">\n<div class=\"role\">" + escape_html(kind.role_label) +
            "</div>\n<div class=\"content\">";
    const TextForm form = text_form(message);
    for (const auto& block : message_content(message)) append_block(page, block, form);
    page += "</div>\n</section>\n";
}

}  // namespace

std::optional<std::string> session_display_name(const std::vector<SessionEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (auto* info = it->as<SessionInfoEntry>()) {
            if (info->name && !info->name->empty()) return info->name;
            // The search ends at the newest info entry even when it has no name; going on would
            // bring back a name that was since cleared.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void write_meta_row(std::string& page, std::string_view label, std::string_view value) {
    page += "<dt>" + escape_html(label) + "</dt><dd>" + escape_html(value) + "</dd>\n";
}

SessionPageSource session_page_source(const SessionFile& session) {
    // Filled by position: the first three fields are all strings, so two of them swapped would
    // still compile.
    SessionPageSource source{session.id(),
                             session.cwd(),
                             session.timestamp(),
                             session_display_name(session.entries()),
                             {}};
    for (const auto& entry : session.entries())
        if (auto* message = entry.as<MessageEntry>()) source.messages.push_back(message->message);
    return source;
}

namespace {

// The page of a session whose messages `for_each_message` visits in file order.
template <typename ForEachMessage>
std::string render_page(std::string_view id, std::string_view cwd, std::string_view timestamp,
                        const std::optional<std::string>& name, ForEachMessage&& for_each_message) {
    // Put together unescaped and escaped as a whole where it is written. A session named "Demo"
    // gives "Demo — moxel session", one without a name shows its id.
    const std::string title =
        name ? *name + " \u2014 moxel session" : "moxel session " + std::string(id);

    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + escape_html(title) + "</title>\n";
    page += "<style>\n";
    // Not escaped: browsers do not decode entities inside a style element, so a ">" in a selector
    // would break.
    page += kSessionPageStyle;
    page += "</style>\n</head>\n<body>\n";
    page += "<header class=\"session-header\">\n";
    page += "<h1>" + escape_html(name.value_or("(unnamed session)")) + "</h1>\n";
    page += "<dl class=\"meta\">\n";
    write_meta_row(page, "Session", id);
    write_meta_row(page, "Workspace", cwd);
    write_meta_row(page, "Created", timestamp);
    page += "</dl>\n</header>\n";
    page += "<main class=\"conversation\">\n";
    // The messages arrive through a callback, so whether there are any is known only after the
    // visit.
    bool any_message = false;
    for_each_message([&](const Message& message) {
        append_section(page, message);
        any_message = true;
    });
    if (!any_message) page += "<p class=\"empty\">This session has no messages.</p>\n";
    page += "</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace

std::string render_session_html(const SessionFile& session) {
    // Visits the messages where they lie in the session, without first collecting them in a list.
    return render_page(session.id(), session.cwd(), session.timestamp(),
                       session_display_name(session.entries()), [&](const auto& visit) {
                           for (const auto& entry : session.entries())
                               if (auto* message = entry.as<MessageEntry>())
                                   visit(message->message);
                       });
}

// Reads nothing but the source, so the session may change or go away meanwhile.
std::string render_session_html(const SessionPageSource& source) {
    return render_page(source.id, source.cwd, source.timestamp, source.name,
                       [&](const auto& visit) {
                           for (const auto& message : source.messages) visit(message);
                       });
}

}  // namespace moxel
