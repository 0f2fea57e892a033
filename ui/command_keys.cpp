#include "ui/command_keys.h"

#include "config/system_para.h"
#include "ui/ui_state.h"

bool command_keys_active()
{
    return DisplayPara.state == STATE_CONTROL && SystemPara.disconnected != 1;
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
