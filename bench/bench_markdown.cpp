// Markdown rendering: 15 KB of quotes nested 5,000 deep should render in under 50 ms; a 1 MiB
// document should render about as fast in 256-colour mode as in truecolor (a ratio near 1).
#include <benchmark/benchmark.h>

#include <string>

#include "tui/src/markdown/markdown.h"
#include "tui/src/theme.h"

namespace {

// No newline is added, so all 5,000 quote levels open on a single line and the 2,000 words sit
// inside the innermost one.
std::string deep_quotes() {
    std::string markdown;
    for (int i = 0; i < 5000; ++i) markdown += "> ";
    for (int i = 0; i < 2000; ++i) markdown += "word ";
    return markdown;
}

// Headings, styled paragraphs, lists, code and tables, repeated up to 1 MiB.
std::string document_of_one_mebibyte() {
    const std::string section =
        "## Section heading\n\n"
        "A paragraph with **bold**, *italic*, ~~struck~~ and `code` text, a "
        "[link](https://example.com)"
        " and enough words to wrap over several lines of the terminal at eighty columns.\n\n"
        "- first item\n- second item with `code`\n  - nested item\n\n"
        "1. one\n2. two\n\n"
        "> a quoted line with *emphasis*\n\n"
        "```rust\nfn main() {\n    let x = 42; // answer\n    println!(\"{}\", x);\n}\n```\n\n"
        "| name | value |\n|:-----|------:|\n| alpha | 1 |\n| beta | 22 |\n\n";
    // Whole sections are appended until the size reaches 1,048,576 bytes, so the result may
    // overshoot by less than one section and never ends mid-table or mid-fence.
    std::string markdown;
    while (markdown.size() < (std::size_t{1} << 20)) markdown += section;
    return markdown;
}

moxel::Theme theme_in(bool truecolor) {
    moxel::Theme theme = moxel::builtin_dark_theme();
    theme.truecolor = truecolor;
    // Runs after the flag is set, so that it works from the colour mode asked for and not the
    // built-in theme's own.
    theme.resolve_escapes();
    return theme;
}

void BM_MarkdownDeepQuotes(benchmark::State& state) {
    // Input and theme are built before the loop, which keeps their cost out of the timing.
    const std::string markdown = deep_quotes();
    const moxel::Theme theme = theme_in(true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto lines = moxel::render_markdown(markdown, 80, theme);
        // Reset on each pass, so the counter reports the output of one render and not a sum that
        // grows with the iteration count.
        bytes = 0;
        for (const auto& line : lines) bytes += line.size();
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["output_KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_MarkdownDeepQuotes)->Unit(benchmark::kMillisecond);

void BM_MarkdownDocument(benchmark::State& state) {
    const std::string markdown = document_of_one_mebibyte();
    const moxel::Theme theme = theme_in(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(moxel::render_markdown(markdown, 80, theme));
    // Throughput counts input bytes by the document's real size, including the overshoot past 1
    // MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
// 1: truecolor, 0: 256 colours.
BENCHMARK(BM_MarkdownDocument)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
