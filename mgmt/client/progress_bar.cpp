#include "mgmt/client/progress_bar.h"

#include <unistd.h>

void progress_begin(ProgressBar* bar, std::FILE* out, const std::string& label)
{
    bar->out = out;
    bar->label = label;
    bar->in_place = ::isatty(::fileno(out)) == 1;
    bar->shown_tenths = -1;
}

std::string progress_text(size_t done, size_t total, int width)
{
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const int filled = static_cast<int>(share * width);
    char tail[64];
    std::snprintf(tail, sizeof tail, "] %3d%%  %zu/%zu bytes", static_cast<int>(share * 100), done, total);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
           tail;
}

void progress_show(ProgressBar* bar, size_t done, size_t total)
{
    const int tenths = total == 0 ? 10 : static_cast<int>(done * 10 / total);
    if (bar->in_place) {
        std::fprintf(bar->out, "\r%s %s", bar->label.c_str(), progress_text(done, total).c_str());
    } else if (tenths != bar->shown_tenths) {
        std::fprintf(bar->out, "%s %s\n", bar->label.c_str(), progress_text(done, total).c_str());
        bar->shown_tenths = tenths;
    }
    std::fflush(bar->out);
}

void progress_end(ProgressBar* bar)
{
    if (bar->in_place)
        std::fputc('\n', bar->out);
    std::fflush(bar->out);
}
