#include "ui/command_keys.h"

#include "panel/text.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

void arm_command(int icon, int32_t command)
{
    DisplayIco(DotIco[icon]);
    ResetTypePara();
    CommandFlag = command;
}

bool camera_lacks(int32_t missing)
{
    if (missing != 1)
        return false;
    UI_NotSupport();
    return true;
}

int32_t typed_number()
{
    // The command fields take at most four characters; longer texts are
    // cut at nine digits so that the number always fits.
    int32_t n = 0;
    int digits = 0;
    for (const char c : TypeParaText()) {
        if (c < '0' || c > '9' || ++digits > 9)
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool typed_anything()
{
    return TypePara.count > 0;
}
