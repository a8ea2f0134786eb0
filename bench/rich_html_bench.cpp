/*
 * Times rich text work on generated input: a note's round trip from HTML to delta and back,
 * markdown to styled HTML, and the height of a view at a fixed width.
 */
#include "core/util/markdown_styled_html.h"
#include "core/util/rich_html.h"
#include "widgets/rich_content_view.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

// A long note: 200 styled paragraphs, about 20 KB of stored HTML.
QString longNote() {
    // One arg() call fills both %1 marks, so paragraph 7 also holds x_7 and no two paragraphs are
    // equal.
    QString html;
    for (int i = 0; i < 200; ++i)
        html += QStringLiteral("<p>Paragraph %1 with <b>bold</b>, <i>italic</i> &amp; <mark>marked</mark> words, "
                               "and $x_%1$ inline.</p>")
                    .arg(i);
    return html;
}

void BM_NoteOpenAndSave(benchmark::State& state) {
    const QString note = longNote();
    for (auto _ : state)
        benchmark::DoNotOptimize(idealoom::deltaToHtml(idealoom::htmlToDelta(note)));
    // size() counts 16-bit units, so doubling it gives the input's bytes in memory.
    state.SetBytesProcessed(state.iterations() * note.size() * 2);
}
BENCHMARK(BM_NoteOpenAndSave);

void BM_MarkdownReplyToStyledHtml(benchmark::State& state) {
    QString reply;
    for (int i = 0; i < 50; ++i)
        reply += QStringLiteral("## Step %1\n\nSome **bold** text with $a_%1^2$ and a list:\n\n- one\n- two\n\n").arg(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(idealoom::markdownToStyledHtml(reply));
}
BENCHMARK(BM_MarkdownReplyToStyledHtml);

void BM_RichContentViewLayout(benchmark::State& state) {
    const QString note = longNote();
    for (auto _ : state) {
        // Built anew in each pass, so construction is timed too and no layout kept in the view
        // shortens a later pass.
        idealoom::RichContentView view(note, {std::nullopt, 10, idealoom::TextOverflow::ellipsis});
        benchmark::DoNotOptimize(view.heightForWidth(480));
    }
}
BENCHMARK(BM_RichContentViewLayout)->Unit(benchmark::kMillisecond);

}  // namespace
