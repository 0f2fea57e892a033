// Storage of the records that the settings files fill.
#include "config/equinfo.h"
#include "config/system_para.h"

EquInfo g_equinfo{};
SystemParameters SystemPara;
CameraEntry OnvifServerPara{};
