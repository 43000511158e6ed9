// The model lists, the scope manager's rules, the login menu's data and the login events, in
// process.
#include "cli/src/modes/interactive/operations/model_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "ai/src/model_catalog.h"
#include "cli/src/modes/interactive/overlays/login_dialog.h"
#include "cli/src/modes/interactive/overlays/login_event_apply.h"
#include "cli/src/modes/interactive/overlays/login_menu.h"
#include "cli/src/modes/interactive/overlays/model_selectors.h"
#include "cli/src/modes/interactive/overlays/overlay.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/scoped_models_overlay.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using Keys = std::vector<std::string>;

// The first listing is taken before the cache file exists, so it is the unfiltered baseline for
// both later counts: of N models with k from Copilot, a cache that names one id leaves N - k + 1.
TEST(AvailableModels, CopilotCacheHidesTheAccountsOtherCopilotModels) {
    testing::TempDir folder;
    const auto all = available_models(folder.path());
    std::vector<std::string> copilot;
    for (const auto& model : all)
        if (model.provider == "github-copilot") copilot.push_back(model.id);
    // An assertion rather than an expectation, because copilot[1] is read below; with a single
    // Copilot model the cache would also have nothing to hide.
    ASSERT_GE(copilot.size(), 2u) << "the catalog should hold several Copilot models";
    // Sorted by provider, then by id. WithoutAScopeHiddenCopilotModelsAreSkipped leans on this
    // order when it takes the neighbours of the first Copilot model.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Model& a, const Model& b) {
        return std::tie(a.provider, a.id) < std::tie(b.provider, b.id);
    }));

    // The stream is a temporary, so it is flushed and closed at the semicolon, before
    // available_models reads the file. A named stream could still hold the text in its buffer.
    std::ofstream(folder.path() / "copilot_models.json")
        << "{\"models\": [\"" << copilot[1] << "\"]}";
    std::vector<std::string> shown;
    for (const auto& model : available_models(folder.path()))
        if (model.provider == "github-copilot") shown.push_back(model.id);
    // The second Copilot model is the one cached, so a filter that merely kept the first entry
    // would fail here.
    EXPECT_EQ(shown, Keys{copilot[1]});
    EXPECT_EQ(available_models(folder.path()).size(), all.size() - copilot.size() + 1);

    // A cache that is not {"models": [...]} filters nothing.
    std::ofstream(folder.path() / "copilot_models.json") << "[1, 2]";
    // Opening the stream again truncates the earlier cache. The new text is valid JSON of the
    // wrong shape, and the count returns to the baseline rather than to a list without Copilot
    // models.
    EXPECT_EQ(available_models(folder.path()).size(), all.size());
}

// An idle app whose model is `model`, with an agent that holds one message.
void make_idle(InteractiveApp& app, const Model& model, ThinkingLevel level) {
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper alone:
    // the calling test runs on.
    auto channel = make_app_event_channel();
    ASSERT_TRUE(channel);
    app.events = std::move(*channel);
    // The model and level are chosen before switch_to, so the agent starts out with them.
    // ChangesWaitForTheRunningTurnToEnd later reads the level from the agent and expects the one
    // given here.
    app.models.choose(model, level);
    app.conversation.switch_to(conversation_links(app), std::nullopt);
    // This message is the marker that StepsThroughTheScopeAndWraps counts after its model changes,
    // to show that the conversation survives a new agent.
    app.conversation.add_user_message("kept");
}

// Two reasoning models and one without reasoning, from the catalog.
std::vector<Model> three_models() {
    // The order of the result matters to the callers: index 1 is the model without reasoning, 0
    // and 2 are the reasoning ones. If the catalog cannot supply them the list is empty, which the
    // callers catch by asserting on it before they index.
    std::vector<Model> reasoning, plain;
    // A folder that does not exist has no Copilot cache, so the listing is unfiltered.
    for (const auto& model : available_models("/nonexistent"))
        (model.reasoning ? reasoning : plain).push_back(model);
    if (reasoning.size() < 2 || plain.empty()) return {};
    return {reasoning[0], plain[0], reasoning[1]};
}

// Starting at index 1 of three, forward goes to 2, forward again wraps to 0, and backward wraps to
// 2 again.
TEST(ModelCycling, StepsThroughTheScopeAndWraps) {
    const auto models = three_models();
    ASSERT_EQ(models.size(), 3u);
    InteractiveApp app;
    make_idle(app, models[1], ThinkingLevel::Off);
    std::vector<ScopedModel> scope;
    // No entry names a thinking level of its own; EntryLevelIsClampedToTheModel covers entries
    // that do.
    for (const auto& model : models) scope.push_back({model, std::nullopt});
    app.models.set_scoped_models(scope);
    cycle_model(app, true);
    EXPECT_EQ(app.models.model().id, models[2].id);
    cycle_model(app, true);
    EXPECT_EQ(app.models.model().id, models[0].id);
    cycle_model(app, false);
    EXPECT_EQ(app.models.model().id, models[2].id);
    EXPECT_EQ(app.view.notice(), "model: " + model_key(models[2]));
    // The new agent has the old one's messages and the app's queues are its own.
    ASSERT_EQ(app.conversation.agent()->agent.messages.size(), 1u);
    // The choice has to reach the agent's own configuration too, or the app would show one model
    // while the agent asked another.
    EXPECT_EQ(app.conversation.agent()->agent.config.model.id, models[2].id);

    // Not in the scope: forward takes the first entry, backward the last.
    scope.erase(scope.begin() + 2);
    app.models.set_scoped_models(scope);
    cycle_model(app, true);
    EXPECT_EQ(app.models.model().id, models[0].id);
    // The forward step moved into the scope, so the outside model has to be chosen again. Without
    // this, backward from models[0] would wrap to models[1] as well, and the check below would
    // pass without trying the case it is meant for.
    app.models.choose(models[2], app.models.thinking_level());
    cycle_model(app, false);
    EXPECT_EQ(app.models.model().id, models[1].id);
}

// The scope lists the plain model first and the starting model second, so the first step wraps
// from index 1 to 0 and the second returns to 1. Both entries ask for High, and the expected
// levels come from clamp_thinking_level, so the test does not depend on which levels the catalog
// grants a model.
TEST(ModelCycling, EntryLevelIsClampedToTheModel) {
    const auto models = three_models();
    ASSERT_EQ(models.size(), 3u);
    InteractiveApp app;
    make_idle(app, models[0], ThinkingLevel::Off);
    app.models.set_scoped_models({{models[1], ThinkingLevel::High},  // no reasoning
                                  {models[0], ThinkingLevel::High}});
    cycle_model(app, true);
    EXPECT_EQ(app.models.model().id, models[1].id);
    EXPECT_EQ(app.models.thinking_level(), clamp_thinking_level(models[1], ThinkingLevel::High));
    cycle_model(app, true);
    EXPECT_EQ(app.models.thinking_level(), clamp_thinking_level(models[0], ThinkingLevel::High));
    // After two changes the agent's level must still agree with the app's.
    EXPECT_EQ(app.conversation.agent()->agent.config.thinking_level, app.models.thinking_level());
}

// With no scope set, cycling walks the available models. The start is the model just before the
// first Copilot one and the cache keeps the second, so an unfiltered step would land on the hidden
// first one.
TEST(ModelCycling, WithoutAScopeHiddenCopilotModelsAreSkipped) {
    testing::TempDir folder;
    std::vector<Model> all = available_models(folder.path());
    const auto first_copilot = std::find_if(
        all.begin(), all.end(), [](const Model& m) { return m.provider == "github-copilot"; });
    ASSERT_NE(first_copilot, all.end());
    // Guards the step back on the next line: at begin() there would be no element before it.
    ASSERT_NE(first_copilot, all.begin());
    const Model before = *(first_copilot - 1);
    const Model kept = *(first_copilot + 1);
    // Written before the first cycle_model call, which has to find the cache in the app's
    // configuration folder.
    std::ofstream(folder.path() / "copilot_models.json") << "{\"models\": [\"" << kept.id << "\"]}";
    InteractiveApp app(StartupFacts{.config_folder = folder.path()});
    make_idle(app, before, ThinkingLevel::Off);
    cycle_model(app, true);
    EXPECT_EQ(model_key(app.models.model()), model_key(kept));
}

// The same level twice is the no-change case: Low on Low posts no notice. Low to High must then
// show in three places: the notice, the configuration for later agents and the agent already in
// use.
TEST(ThinkingLevel, ReachesTheLiveAgentAndOnlyOnAChange) {
    const auto models = three_models();
    ASSERT_FALSE(models.empty());
    InteractiveApp app;
    make_idle(app, models[0], ThinkingLevel::Low);
    set_thinking_level(app, ThinkingLevel::Low);
    // The notice is an optional, so this checks that none was set, which is why it must come
    // before the call that does change the level.
    EXPECT_FALSE(app.view.notice());
    set_thinking_level(app, ThinkingLevel::High);
    EXPECT_EQ(app.view.notice(), "thinking: high");
    EXPECT_EQ(app.models.agent_config().thinking_level, ThinkingLevel::High);
    EXPECT_EQ(app.conversation.agent()->agent.config.thinking_level, ThinkingLevel::High);
}

// While a run holds the agent, neither the level nor the model changes in silence: both are
// refused with a notice, and the app, its configuration and the agent stay as they were.
TEST(ThinkingLevel, ChangesWaitForTheRunningTurnToEnd) {
    const auto models = three_models();
    ASSERT_GE(models.size(), 2u);
    InteractiveApp app;
    make_idle(app, models[0], ThinkingLevel::Low);
    // Kept for two checks below: that switch_model did not replace the agent, and, once the run is
    // over, that its level was left alone.
    const auto agent = app.conversation.agent();
    // A run that holds the agent's lock until it is stopped.
    app.conversation.start_work(conversation_links(app), WorkKind::AgentRun,
                                [agent](WorkFinished&, const CancelToken& cancel) {
                                    // The lock is held for as long as the work runs, so the test
                                    // compares just the agent's pointer until then and reads its
                                    // configuration after stop().
                                    std::lock_guard lock(agent->agent_mutex);
                                    cancel.wait();
                                });
    set_thinking_level(app, ThinkingLevel::High);
    EXPECT_EQ(app.view.notice(), "the thinking level changes only while no turn runs");
    EXPECT_EQ(app.models.thinking_level(), ThinkingLevel::Low);
    EXPECT_EQ(app.models.agent_config().thinking_level, ThinkingLevel::Low);
    // The level is passed unchanged, so a refusal here is about the model alone.
    switch_model(app, models[1], ThinkingLevel::Low);
    EXPECT_EQ(app.view.notice(), "the model changes only while no turn runs");
    EXPECT_EQ(app.models.model().id, models[0].id);
    EXPECT_EQ(app.conversation.agent(), agent);
    // Cancels the token on which the work waits. Without it the work would never return and would
    // keep the agent's lock.
    app.conversation.stop(conversation_links(app));
    EXPECT_EQ(agent->agent.config.thinking_level, ThinkingLevel::Low);
}

// Four keys shrink to two: the second "b/x" is a duplicate and "c/z" is unknown. When no key
// survives the result is absent, not an empty list; the two mean opposite things, as
// EnableAndDisableSets shows.
TEST(ScopedModels, RetainKnownModelsSortsAndDropsUnknownKeys) {
    EXPECT_EQ(retain_known_models({"b/x", "a/y", "b/x", "c/z"}, {"a/y", "b/x"}),
              (Keys{"a/y", "b/x"}));
    EXPECT_EQ(retain_known_models({"c/z"}, {"a/y"}), std::nullopt);
}

// Each pattern adds its matches in the order that --list-models shows them, after those of the
// patterns before it; a model that an earlier pattern took keeps its place. The glob matches the
// id of the openrouter model as well.
TEST(ScopedModels, ScopeFollowsThePatternsThenTheListingOrder) {
    // The glob alone would list claude-3-7-sonnet between claude-3-5-haiku and claude-haiku-4-5;
    // the second pattern has already taken it, so it stays in second place. The expected keys are
    // literal catalog entries, so a change to the catalog's Anthropic models changes this list
    // too.
    Keys scope;
    for (const auto& entry : build_model_scope(
             {"openai/gpt-4o", "anthropic/claude-3-7-sonnet-20250219", "anthropic/*"}))
        scope.push_back(model_key(entry.model));
    EXPECT_EQ(scope,
              (Keys{"openai/gpt-4o", "anthropic/claude-3-7-sonnet-20250219",
                    "anthropic/claude-3-5-haiku-20241022", "anthropic/claude-haiku-4-5-20251001",
                    "anthropic/claude-opus-4-1-20250805", "anthropic/claude-opus-4-8",
                    "anthropic/claude-sonnet-4-6", "openrouter/anthropic/claude-sonnet-4.6"}));
}

TEST(ScopedModels, EnableAndDisableSets) {
    // An absent list means that no restriction is set and every model is enabled; an empty list
    // means that none is. The last argument is the chosen set, and when it is absent the call
    // applies to all models.
    const Keys all{"p/a", "p/b", "q/c"};
    // enable: absent stays absent; appended in the chosen order; a full list becomes absent.
    EXPECT_EQ(enable_models(std::nullopt, all, Keys{"p/a"}), std::nullopt);
    // "p/b" precedes "q/c" in model order but goes to the end, since the enabled list has an order
    // of its own.
    EXPECT_EQ(enable_models(Keys{"q/c"}, all, Keys{"p/b"}), (Keys{"q/c", "p/b"}));
    EXPECT_EQ(enable_models(Keys{"q/c"}, all, std::nullopt), std::nullopt);
    // disable: no chosen set clears; absent with a set keeps the others in model order.
    EXPECT_EQ(disable_models(Keys{"q/c"}, all, std::nullopt), Keys{});
    EXPECT_EQ(disable_models(std::nullopt, all, std::nullopt), Keys{});
    // Absent has to be expanded to the full list before anything can be taken out: p/a, p/b, q/c
    // without p/b leaves p/a, q/c.
    EXPECT_EQ(disable_models(std::nullopt, all, Keys{"p/b"}), (Keys{"p/a", "q/c"}));
    EXPECT_EQ(disable_models(Keys{"q/c", "p/a"}, all, Keys{"p/a"}), Keys{"q/c"});
}

TEST(ScopedModels, RowsPutTheEnabledFirstAndFilterOnIdAndProvider) {
    ScopedModelsState state;
    state.models = {{"p/a", "a", "p", "A"}, {"p/gpt-b", "gpt-b", "p", "B"}, {"q/c", "c", "q", "C"}};
    // The enabled keys give the order of the first rows, so "c" comes before "a" although the
    // models list them the other way round. "gone/x" matches no model and yields no row; "gpt-b"
    // is not enabled and comes last.
    state.enabled = Keys{"q/c", "gone/x", "p/a"};
    std::vector<std::string> ids;
    for (const auto* row : scoped_model_rows(state)) ids.push_back(row->id);
    EXPECT_EQ(ids, (Keys{"c", "a", "gpt-b"}));
    // Spaces around the query are ignored and so is case: " GPT " finds "gpt-b".
    state.query = " GPT ";
    ids.clear();
    for (const auto* row : scoped_model_rows(state)) ids.push_back(row->id);
    EXPECT_EQ(ids, Keys{"gpt-b"});
    state.query = "q";  // the provider counts too
    ASSERT_EQ(scoped_model_rows(state).size(), 1u);
    EXPECT_EQ(scoped_model_rows(state)[0]->key, "q/c");
}

// A pasted query keeps its text and loses every control character, C1 ones (two bytes in UTF-8)
// included, as the login dialog's pasted key does.
TEST(ScopedModels, PasteDropsControlCharacters) {
    InteractiveApp app;
    Editor editor;
    OverlaySlot overlay{ScopedModelsState{}};
    CompletionSlot completion;
    KeyTargets targets{editor, overlay, completion};
    // ESC goes but the "[2J" after it stays, because those are ordinary characters: single
    // characters are removed, not whole escape sequences. U+0085, U+009B, DEL and the newline go
    // as well, while U+00E9, also two bytes long, is kept.
    paste_into_scoped_models(targets, "gp\x1b[2Jt\u0085-\u009b4\x7f\u00e9\n");
    EXPECT_EQ(std::get<ScopedModelsState>(*overlay).query, "gp[2Jt-4\u00e9");

    // The targets refer to the slot rather than to a copy of it, so replacing the overlay here is
    // enough for the next paste to reach the login dialog.
    overlay = std::make_unique<LoginDialog>(LoginDialog{LoginDialog::ApiKeyEntry{"p", "P", {}}});
    paste_into_login(targets, "sk-\u0085key\r\n");
    const auto& dialog = *std::get<std::unique_ptr<LoginDialog>>(*overlay);
    EXPECT_EQ(std::get<LoginDialog::ApiKeyEntry>(dialog.step).key, "sk-key");
}

// Apart from the special name for "anthropic", the id is split at '-' and '_', each piece gets a
// capital and the pieces are joined by single spaces. Empty pieces vanish: "-a__b-" gives "A B".
TEST(LoginMenu, DisplayNames) {
    EXPECT_EQ(provider_display_name("anthropic"), "Anthropic (Claude Pro/Max)");
    EXPECT_EQ(provider_display_name("openai-codex"), "Openai Codex");
    EXPECT_EQ(provider_display_name("github-copilot"), "Github Copilot");
    EXPECT_EQ(provider_display_name("my_provider-x"), "My Provider X");
    EXPECT_EQ(provider_display_name("-a__b-"), "A B");
    // First letters beyond ASCII take their full upper-case mapping.
    EXPECT_EQ(provider_display_name("\u00e9lan-x"), "\u00c9lan X");
    // A capital can be longer than its letter: U+00DF becomes the two letters "SS", so the mapping
    // cannot replace one character by one.
    EXPECT_EQ(provider_display_name("\u03c9mega_\u00df"), "\u03a9mega SS");
    // Characters without case, here the ideographs and the digit 1, pass through unchanged, and
    // the letter after the digit is not raised in their place.
    EXPECT_EQ(provider_display_name("\u65e5\u672c-1x"), "\u65e5\u672c 1x");
}

TEST(LoginMenu, ProviderListsAndTheirFilter) {
    testing::TempDir folder;
    // The subscription rows carry names of their own: "GitHub Copilot" here, where
    // provider_display_name gives "Github Copilot". Their order is checked too.
    const auto subscriptions = login_provider_list(folder.path(), false);
    ASSERT_EQ(subscriptions.size(), 3u);
    EXPECT_EQ(subscriptions[0].name, "Anthropic (Claude Pro/Max)");
    EXPECT_EQ(subscriptions[1].name, "ChatGPT Plus/Pro (Codex Subscription)");
    EXPECT_EQ(subscriptions[2].name, "GitHub Copilot");
    const auto keys = login_provider_list(folder.path(), true);
    for (const auto& row : keys) {
        EXPECT_NE(row.id, "openai-codex");
        EXPECT_NE(row.id, "github-copilot");
        EXPECT_TRUE(row.api_key);
    }
    // The query is compared with the kind of login as well as with the names: "oauth" keeps all
    // three subscriptions and "api_key" keeps none of them. "COPILOT" shows that case is ignored.
    LoginDialog::ChooseProvider step{subscriptions, "oauth", 0, false};
    EXPECT_EQ(login_provider_rows(step).size(), 3u);
    step.query = "api_key";
    EXPECT_TRUE(login_provider_rows(step).empty());
    step.query = "COPILOT";
    ASSERT_EQ(login_provider_rows(step).size(), 1u);
    EXPECT_EQ(login_provider_rows(step)[0]->id, "github-copilot");
}

// The result tells whether there was a level to go back to. From the provider list that is the
// choice of method; from there nothing is left, so the second call returns false.
TEST(LoginMenu, GoBackStepsOneLevel) {
    LoginDialog dialog{LoginDialog::ChooseProvider{}};
    EXPECT_TRUE(go_back(dialog, std::nullopt, false));
    EXPECT_TRUE(std::holds_alternative<LoginDialog::ChooseMethod>(dialog.step));
    EXPECT_FALSE(go_back(dialog, std::nullopt, false));
    dialog.step = LoginDialog::ApiKeyEntry{"x", "X", "k"};
    // Going back from the key entry needs a provider list to show. Without one the call fails and
    // the step stays, so the next call can still go back from it.
    EXPECT_FALSE(go_back(dialog, std::nullopt, true));
    EXPECT_TRUE(go_back(dialog, std::vector<LoginProviderRow>{{"x", "X", "", true}}, true));
    const auto& list = std::get<LoginDialog::ChooseProvider>(dialog.step);
    EXPECT_TRUE(list.api_key_mode);
    EXPECT_EQ(list.providers.size(), 1u);
}

// Events of a login that is not the current one change nothing; the current login's progress
// reaches only its own in-progress step, and its failure closes only that step.
TEST(LoginEvents, OnlyTheCurrentLoginsEventsCount) {
    InteractiveApp app;
    OverlaySlot overlay = std::make_unique<LoginDialog>(LoginDialog{LoginDialog::ChooseProvider{}});
    // There is no current login at all here, so generation 7 matches nothing: the provider list
    // stays open and no error entry is written.
    apply_login_event(app, overlay, {7, LoginFailure{"boom"}});
    apply_login_event(app, overlay, {7, LoginProgress{"late"}});
    ASSERT_TRUE(overlay.has_value());
    EXPECT_TRUE(app.view.transcript().entries().empty());

    auto dialog = std::make_unique<LoginDialog>(login_in_progress("anthropic", "Anthropic"));
    // The dialog lives on the heap, so this reference stays valid when the pointer moves into the
    // slot. It dangles once the overlay is closed, which is why it is not used after the final
    // failure.
    LoginDialog& shown = *dialog;
    overlay = std::move(dialog);
    // A step of no login: nothing reaches it, even with generation 0.
    apply_login_event(app, overlay, {0, LoginProgress{"stale"}});
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Starting login\u2026");

    // Login 2 is current; the dialog shows login 1 (cancelled since).
    auto [task_events, task_receiver] = make_channel<LoginEvent>();
    // An event has to match twice: its generation with the current login, and the dialog's
    // login_generation with that same login. The steps below break one match at a time and then
    // satisfy both.
    app.overlay_tasks->logins.current = std::make_unique<LoginTask>(
        2, LoginSession(), std::move(task_receiver), app.overlay_tasks->logins.sender, nullptr);
    std::get<LoginDialog::InProgress>(shown.step).login_generation = 1;
    apply_login_event(app, overlay, {2, LoginProgress{"for login 2"}});
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Starting login\u2026");
    // Login 1 is the one on screen but no longer the current one, so its late failure neither
    // closes the dialog nor ends login 2.
    apply_login_event(app, overlay, {1, LoginFailure{"Login cancelled"}});
    EXPECT_TRUE(overlay.has_value());
    ASSERT_TRUE(app.overlay_tasks->logins.current);

    std::get<LoginDialog::InProgress>(shown.step).login_generation = 2;
    apply_login_event(app, overlay, {2, LoginAuthorizationUrl{"https://example.test/a"}});
    // The address and the status are separate fields, so the progress text that follows leaves
    // auth_url in place.
    apply_login_event(app, overlay, {2, LoginProgress{"Waiting"}});
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Waiting");
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).auth_url, "https://example.test/a");
    task_events.close();  // the login's thread has ended
    apply_login_event(app, overlay, {2, LoginFailure{"denied"}});
    EXPECT_FALSE(overlay.has_value());
    EXPECT_FALSE(app.overlay_tasks->logins.current);
    ASSERT_EQ(app.view.transcript().entries().size(), 1u);
    // The name comes from the dialog, "Anthropic", and not from provider_display_name, which would
    // give "Anthropic (Claude Pro/Max)".
    EXPECT_EQ(app.view.transcript().entries()[0].text, "Failed to login to Anthropic: denied");
}

TEST(LoginEvents, SuccessStoresTheCredentialAndClosesItsStep) {
    testing::TempDir folder;
    // The configuration folder is the temporary one, so the credential file is written there and
    // disappears with it.
    InteractiveApp app(StartupFacts{.config_folder = folder.path()});
    {
        // The sender lives just inside this block, so it is gone before the success is applied, as
        // the explicit close() does in the test above.
        auto [task_events, task_receiver] = make_channel<LoginEvent>();
        app.overlay_tasks->logins.current = std::make_unique<LoginTask>(
            5, LoginSession(), std::move(task_receiver), app.overlay_tasks->logins.sender, nullptr);
    }
    auto dialog = std::make_unique<LoginDialog>(login_in_progress("openai-codex", "ChatGPT"));
    std::get<LoginDialog::InProgress>(dialog->step).login_generation = 5;
    OverlaySlot overlay = std::move(dialog);
    apply_login_event(app, overlay, {5, LoginSuccess{"openai-codex", OAuthFields{"r", "a", 9}}});
    EXPECT_FALSE(overlay.has_value());
    EXPECT_FALSE(app.overlay_tasks->logins.current);
    ASSERT_EQ(app.view.transcript().entries().size(), 1u);
    EXPECT_EQ(
        app.view.transcript().entries()[0].text,
        "Logged in to ChatGPT. Credentials saved to " + (folder.path() / "auth.json").string());
    // Read back from the disk, which shows that the credential was saved and not merely announced.
    // It is filed under the provider id "openai-codex", while the message uses the dialog's name
    // "ChatGPT".
    const auto stored = read_auth_file(folder.path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(oauth_fields_of(stored->at("openai-codex")), (OAuthFields{"r", "a", 9}));
}

TEST(ModelSelector, MarksTheCurrentModelAndOpensOnIt) {
    InteractiveApp app;
    const auto models = available_models("/nonexistent");
    ASSERT_GT(models.size(), 2u);
    // With more than two models the middle index is at least 1, so a selector that simply opened
    // on its first row would fail.
    app.models.choose(models[models.size() / 2], app.models.thinking_level());
    const SelectorState selector = open_model_selector(app);
    EXPECT_EQ(selector.title, "Select model");
    std::size_t current = 0;
    for (const auto& item : selector.items) {
        if (!item.current) continue;
        // Counted so that a list without any mark, whose loop body would check nothing, fails as
        // well. Comparing whole keys matters because two providers can offer the same model id.
        ++current;
        EXPECT_EQ(item.value, model_key(app.models.model()));
        EXPECT_EQ(item.detail, app.models.model().provider);
    }
    EXPECT_EQ(current, 1u);
    // Stops the test before an index past the end is used on the next line.
    ASSERT_LT(selector.selected, selector.items.size());
    EXPECT_TRUE(selector.items[selector.selected].current);
}

// "/model PATTERN": the provider in use first, then the command line's rules (with the settings'
// default provider).
TEST(ModelPattern, TheProviderInUseComesFirst) {
    struct Case {
        const char* current;
        std::optional<std::string> default_provider;
        const char* pattern;
        const char* wanted;  // "provider/id"; empty: no model
    };
    // The second and third cases differ in the provider in use: with openrouter,
    // "anthropic/claude-sonnet-4.6" is a whole model id of that provider; with openai, the part
    // before the slash names another provider. "sonnet" shows a partial match, and the google case
    // has a default provider that differs from the one in use.
    const Case cases[] = {
        {"openai", std::nullopt, "gpt-4o", "openai/gpt-4o"},
        {"openrouter", std::nullopt, "anthropic/claude-sonnet-4.6",
         "openrouter/anthropic/claude-sonnet-4.6"},
        {"openai", std::nullopt, "anthropic/claude-sonnet-4-6", "anthropic/claude-sonnet-4-6"},
        {"openai", std::nullopt, "sonnet", "anthropic/claude-sonnet-4-6"},
        {"openai", "google", "gemini-3.1-pro-preview", "google/gemini-3.1-pro-preview"},
        {"anthropic", std::nullopt, "no-such-model", ""},
    };
    for (const Case& c : cases) {
        // Adds the pattern to each failure message, since the cases share the same lines.
        SCOPED_TRACE(c.pattern);
        const auto resolved =
            resolve_model_pattern(c.current, c.default_provider, c.pattern, "high");
        if (*c.wanted == '\0') {
            EXPECT_FALSE(resolved);
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(model_key(resolved->first), c.wanted);
    }
}

}  // namespace
}  // namespace moxel
