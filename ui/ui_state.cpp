// The user interface's shared records.
#include "ui/ui_state.h"

DisplayParaRecord DisplayPara;
TypeParaRecord TypePara;
std::atomic<int32_t> CommandFlag{0};
std::atomic<int32_t> PatternRecordFlag{0};
std::atomic<int32_t> TourSetFlag{0};
std::atomic<int32_t> SearchOnvifFlag{0};
std::atomic<int32_t> SearchOnvifResult{0};

void ResetTypePara()
{
    for (auto& c : TypePara.text)
        c = 0;
    TypePara.count = 0;
    TypePara.tap = 0;
    TypePara.pending = 0;
    TypePara.ticks = 0;
    TypePara.last_key = 0;
}

std::string TypeParaText()
{
    std::string text;
    for (const auto& c : TypePara.text) {
        char ch = c;
        if (ch == 0)
            break;
        text += ch;
    }
    return text;
}

void TypeParaStore(int index, char c)
{
    if (index < 0 || index >= TYPE_TEXT_SIZE - 1)
        return;
    TypePara.text[index] = c;
    TypePara.text[index + 1] = 0;
}
