// The reconnection of the current camera. Without a camera registry in
// this build no camera can be found, so it ends on the not-added message,
// as a connection to an unregistered camera does.
#include "panel/gpio.h"
#include "panel/text.h"
#include "ui/screen.h"
#include "ui/system_para.h"
#include "ui/ui_state.h"

#include <cstdio>

void UI_Main()
{
    DisplayPara.state = STATE_CONTROL;
    DisplayPara.search_index = 0;
    std::printf("Device has not added!\n");
    DisplayString(1, 1, "Device hasn't added!");
    DisplayString(2, 1, ">>:                 ");
    SystemPara.disconnected = 1;
    LED_OFF();
    std::printf("\n");
}
