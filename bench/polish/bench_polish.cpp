// Cost of the per-chunk text pipeline (voice commands, then polish) on whole transcripts of 10 KB, 100 KB
// and 1 MB. A live recording runs it on every chunk, so the cost must grow linearly with the text: the
// 1 MB / 100 KB ratio should stay near 10 (at most 12). A plain lower-casing pass over the same text is the
// in-run baseline, and a 1 MB line of blanks checks that no pattern degrades on degenerate input.
// Times are CPU time of this thread (the machine is shared; wall-clock time would count other processes).
#include "data/transcript/transcript_polish.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>

using namespace quorlin;

namespace {

QString makeTranscript(qsizetype chars) {
    const QStringList pieces{
        "so i think we should ship the new build on tuesday",
        "new paragraph",
        "the next line of the report says revenue went up. ",
        "create a task call the supplier about the invoice end task",
        "Thank you, that was helpful! and then",
        "new line",
        "my new task list is long, isn't it? i guess so",
        "send this to Claude.",
        "we met the team at the new meeting room\twith   extra  spaces",
        "new meeting agenda first budget second hiring end meeting",
    };
    QString text;
    text.reserve(chars + 128);
    for (qsizetype i = 0; text.size() < chars; ++i) {
        text += pieces[i % pieces.size()];
        text += u' ';
    }
    text.truncate(chars);
    return text;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Best of several runs, in milliseconds of this thread's CPU time: the machine is shared, and wall-clock
// time would count the slices in which other processes ran.
double bestMs(const std::function<void()>& run, int repeats) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const double start = threadCpuMs();
        run();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

volatile qsizetype sink = 0;

// Time of one pipeline call on the text. Each sample processes about 4 MB in total (400 calls on 10 KB,
// 40 on 100 KB, 4 on 1 MB), so every size is measured under the same conditions.
double pipelineMs(const QString& text, int samples = 7) {
    const int calls = int(std::max<qsizetype>(1, 4 * 1024 * 1024 / std::max<qsizetype>(1, text.size())));
    const double total = bestMs(
        [&] {
            for (int i = 0; i < calls; ++i)
                sink = polishTranscript(applyVoiceCommands(text)).size();
        },
        samples);
    return total / calls;
}

} // namespace

int main() {
    const QString t10k = makeTranscript(10 * 1024);
    const QString t100k = makeTranscript(100 * 1024);
    const QString t1m = makeTranscript(1024 * 1024);
    const QString blanks = QString(1024 * 1024, u' ') + "x";

    const double ms10k = pipelineMs(t10k);
    const double ms100k = pipelineMs(t100k);
    const double ms1m = pipelineMs(t1m);
    const double blanksMs = pipelineMs(blanks, 3);
    // Baseline: one full-size copy (allocation + lower-casing pass), the least any text function costs.
    const double lower100k = bestMs(
                                 [&] {
                                     for (int i = 0; i < 40; ++i)
                                         sink = t100k.toLower().size();
                                 },
                                 7) /
                             40;
    const double lower1m = bestMs(
                               [&] {
                                   for (int i = 0; i < 4; ++i)
                                       sink = t1m.toLower().size();
                               },
                               7) /
                           4;

    // With glibc's defaults every multi-megabyte string is a fresh mmap (or a heap that was just trimmed),
    // so each temporary copy at 1 MB pays page faults that 100 KB strings do not. A long-running process
    // with a grown heap does not; measure that case too, so the growth of the algorithm itself shows.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const double warm100k = pipelineMs(t100k);
    const double warm1m = pipelineMs(t1m);

    std::printf("voice commands + polish (CPU time per call, best sample): 10 KB %.3f ms, 100 KB %.3f ms, "
                "1 MB %.3f ms; with a grown heap: 100 KB %.3f ms, 1 MB %.3f ms\n",
                ms10k, ms100k, ms1m, warm100k, warm1m);
    std::printf("figure polish_10kb_ms %.3f ms\n", ms10k);
    std::printf("figure polish_100kb_ms %.3f ms\n", ms100k);
    std::printf("figure polish_1mb_ms %.2f ms\n", ms1m);
    std::printf("figure polish_growth_1mb_over_100kb %.2f ratio\n", ms1m / ms100k);
    std::printf("figure tolower_growth_1mb_over_100kb %.2f ratio\n", lower1m / lower100k);
    std::printf("figure polish_growth_1mb_over_100kb_grown_heap %.2f ratio\n", warm1m / warm100k);
    std::printf("figure polish_1mb_vs_tolower %.1f ratio\n", ms1m / lower1m);
    std::printf("figure polish_1mb_blank_line_ms %.2f ms\n", blanksMs);
    return 0;
}
