#include "cli/src/modes/interactive/operations/background_work.h"

#include <fmt/format.h>

#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/oneshot/share_gist.h"
#include "session/src/export.h"
#include "session/src/session_file.h"

namespace moxel {
namespace {

// The stream of `inner` that the work's token cancels.
StreamFn cancelled_by(StreamFn inner, CancelToken cancel) {
    if (!inner) inner = default_stream_fn;
    return [inner = std::move(inner), cancel = std::move(cancel)](
               Model model, StreamContext context, StreamOptions options) {
        options.abort = cancel;
        return inner(std::move(model), std::move(context), std::move(options));
    };
}

}  // namespace

void start_compaction(InteractiveApp& app, std::optional<std::string> instructions, bool overflow) {
    const auto& session = app.conversation.session();
    if (!session) {
        if (!overflow) app.view.set_notice("no session to compact");
        return;
    }
    // The compacted context is rebuilt from the file: messages it lacks would be lost.
    if (auto ready = app.conversation.save_before_compaction(); !ready) {
        app.view.add_note(
            EntryKind::Error,
            overflow ? overflow_compaction_refusal(app.conversation.unsaved_count(), ready.error())
                     : "compaction failed: " + ready.error());
        return;
    }
    // Only where to cut is found here; the older messages are copied from the agent, which holds
    // the session's context (every message saved above), and counted on the work's thread.
    auto cut = find_compaction_cut(*session);
    if (!cut) {
        // The overflow's error alone would not say why no retry came.
        if (overflow)
            app.view.add_note(EntryKind::Error, "context overflow: nothing to compact");
        else
            app.view.set_notice("nothing to compact");
        return;
    }
    std::optional<CompactionPlan> planned;
    {
        std::lock_guard lock(app.conversation.agent()->agent_mutex);  // idle: no run holds it
        // An agent that does not hold the context as the session has it: planned from the
        // session, here.
        if (app.conversation.agent()->agent.messages.size() != cut->context_size)
            planned = plan_compaction(*session);
    }
    CompactionAnswer asked{session->id(), session->leaf(), {}, {}, overflow};
    // The overflow's compaction asks as the turn's own requests do.
    StreamFn stream = overflow ? StreamFn(default_stream_fn) : app.models.agent_config().stream_fn;
    app.conversation.start_work(
        conversation_links(app), WorkKind::Compaction,
        [asked = std::move(asked), cut = std::move(*cut), planned = std::move(planned),
         agent = app.conversation.agent(), key = app.facts.keys(app.models.model().provider),
         model = app.models.model(), stream = std::move(stream),
         instructions = std::move(instructions)](WorkFinished& finished,
                                                 const CancelToken& cancel) mutable {
            if (planned) {
                asked.plan = std::move(*planned);
            } else {
                std::lock_guard lock(agent->agent_mutex);
                asked.plan = plan_at_cut(std::move(cut), agent->agent.messages);
            }
            asked.summary = summarize_compaction(asked.plan, key, model,
                                                 cancelled_by(stream, cancel), instructions);
            finished.answer = std::move(asked);
        });
    app.view.reset_spinner();
}

void start_opening_compaction(InteractiveApp& app, AutoCompactionPlan planned) {
    const auto& session = app.conversation.session();
    if (!session || !app.conversation.save_before_compaction()) return;
    CompactionAnswer asked{session->id(), session->leaf(), {}, {}, false, true};
    // The older messages are copied from the agent, which holds the session's context, on the
    // work's thread: a long session's first frame does not wait for them. No turn runs meanwhile.
    app.conversation.start_work(
        conversation_links(app), WorkKind::Compaction,
        [asked = std::move(asked), planned = std::move(planned), agent = app.conversation.agent(),
         key = app.facts.keys(app.models.model().provider),
         model = app.models.model()](WorkFinished& finished, const CancelToken& cancel) mutable {
            {
                std::lock_guard lock(agent->agent_mutex);
                const auto& messages = agent->agent.messages;
                const std::size_t count = std::min(planned.kept_from, messages.size());
                planned.plan.older.reserve(count);
                for (std::size_t i = 0; i < count; ++i)
                    planned.plan.older.push_back(messages[i].clone());
            }
            asked.summary = summarize_auto_compaction(planned, key, model,
                                                      cancelled_by(default_stream_fn, cancel));
            asked.plan = std::move(planned.plan);
            finished.answer = std::move(asked);
        });
    app.view.reset_spinner();
}

bool record_compaction_answer(InteractiveApp& app, CompactionAnswer answer) {
    const auto& session = app.conversation.session();
    if (!session || session->id() != answer.session_id || session->leaf() != answer.leaf)
        return false;
    if (!answer.summary) {
        app.view.add_note(EntryKind::Error, "compaction failed: " + answer.summary.error());
        return false;
    }
    const std::size_t before = session->context_message_count();
    auto recorded = app.conversation.append(
        compaction_entry(*session, std::move(*answer.summary),
                         std::move(answer.plan.first_kept_entry_id), answer.plan.tokens_before));
    if (!recorded) {
        app.view.add_note(EntryKind::Error, "compaction failed: " + recorded.error());
        return false;
    }
    const std::size_t after = session->context_message_count();
    app.conversation.reload_context();
    if (answer.overflow) return true;
    app.view.scroll_to_bottom();
    if (answer.opening) {
        app.view.add_note(EntryKind::Info, "compacted earlier conversation to fit context");
        return true;
    }
    if (before <= after) {
        app.view.set_notice("nothing to compact");
        return true;
    }
    const std::size_t compacted = before - after;
    app.view.add_note(EntryKind::Info,
                      fmt::format("compacted {} message{}", compacted, compacted == 1 ? "" : "s"));
    return true;
}

void start_share(InteractiveApp& app) {
    const auto& session = app.conversation.session();
    if (!session) {
        app.view.add_note(EntryKind::Error, "no session to share (running with --no-session)");
        return;
    }
    // The page is made from the file: what the screen shows is saved first, and what cannot be
    // is named.
    save_new_messages(app);
    ShareAnswer asked{shown_session_id(app, *session),
                      default_share_path(short_session_id(session->id())), std::nullopt,
                      GistGhMissing{}, app.conversation.unsaved_count()};
    app.conversation.start_work(
        conversation_links(app), WorkKind::Share,
        // The page is made on the work's thread from what the session holds now (the messages
        // share their texts with it): a long session's page takes a while.
        [asked = std::move(asked), source = session_page_source(*session)](
            WorkFinished& finished, const CancelToken& cancel) mutable {
            const std::string page = render_session_html(source);
            if (auto written = write_page_in_shared_folder(asked.path, page); !written) {
                asked.write_error = written.error();
            } else {
                asked.outcome = share_session_gist(asked.path, &cancel);
            }
            finished.answer = std::move(asked);
        });
    app.view.reset_spinner();
}

void apply_share_answer(ViewState& view, const ShareAnswer& answer) {
    const std::string& short_id = answer.shown_id;
    const std::string& path = answer.path;
    if (answer.write_error) {
        view.add_note(EntryKind::Error, "could not write " + path + ": " + *answer.write_error);
        return;
    }
    // A page without the messages that the file lacks says so.
    const std::string missing =
        answer.unsaved > 0 ? " (" + unsaved_messages_text(answer.unsaved) + " missing)" : "";
    if (std::holds_alternative<GistGhMissing>(answer.outcome)) {
        view.add_note(EntryKind::Info, "gh not found; wrote local file " + path + missing +
                                           " (install GitHub CLI to share)");
        return;
    }
    if (const auto* failed = std::get_if<GistFailed>(&answer.outcome)) {
        view.add_note(EntryKind::Error, "gist upload failed (" + failed->error +
                                            "); wrote local file " + path + missing);
        return;
    }
    const std::string& url = std::get<GistUploaded>(answer.outcome).url;
    if (auto link = share_viewer_link(share_viewer_base(), url)) {
        view.add_note(EntryKind::Info, "Shared session " + short_id + " \u2192 " + *link + missing +
                                           "\nGist: " + url);
        return;
    }
    view.add_note(EntryKind::Info, "Shared session " + short_id + " \u2192 " + url + missing);
}

}  // namespace moxel
