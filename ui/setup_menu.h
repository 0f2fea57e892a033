// The setup menu and its screens: the keyboard's own address, static
// address or DHCP, the key sound, the language, the firmware version and the
// factory reset (states 10 to 13, 18 and 23).
//
// What is chosen here reaches the network code only through the settings
// files: the network changes end in a reboot, and the network bring-up of
// the next start applies (and checks) them.
#pragma once

#include <cstdint>

// ---- The menu (state 10) ------------------------------------------------------
// Menu items, by DisplayPara.menu_item.
enum : int32_t {
    SETUP_OWN_ADDRESS = 0,
    SETUP_NETWORK_TYPE = 1,  // menu_value 1 DHCP, 0 static
    SETUP_KEY_SOUND = 2,     // menu_value 1 on, 0 off
    SETUP_LANGUAGE = 3,
    SETUP_VERSION = 4,
    SETUP_FACTORY_RESET = 5,
    SETUP_ITEMS = 6,
};

// The setup key, on any screen.
void KeyboardSetup();
// Draws the menu at the current item and sets state 10; opened from another
// screen it draws the title first and takes the pending language.
void UI_Setup();
// The menu's row in the screen table: drawn after goto_screen has set the
// state, so it always opens the menu with its title.
void setup_menu_open();

// The stick on the menu: up and down step through the items (wrapping),
// left and right flip the value of the network-type and key-sound items.
void setup_menu_up();
void setup_menu_down();
void setup_menu_left();
void setup_menu_right();
// Enter on the menu: what the shown item does.
void setup_menu_enter();

// ---- The static address entry (states 11, 12, 13) ---------------------------
// The accepted address, mask and gateway, kept until the gateway is
// confirmed.
extern char temp_ip[16];
extern char temp_mask[16];
extern char temp_gateway[16];

void UI_SetIP();       // state 11, "IP ADDRESS:"
void UI_SetMask();     // state 12, "SUBNET MASK:"
void UI_SetGateway();  // state 13, "GATEWAY:"
// Enter on each entry: a valid text moves on (the gateway stores all three
// and reboots); an invalid one shows the format error for a second and asks
// for the same value again.
void setup_ip_enter();
void setup_mask_enter();
void setup_gateway_enter();

// ---- Notices, questions and the reboot -------------------------------------
void UI_SetOk();             // "Set Ok!"
void UI_SystemRebootInfo();  // "Rebooting!"
void UI_Reboot();            // the reboot question after choosing DHCP, state 18
void UI_FactorySet();        // the factory-reset question on line 2 (state 23)
// Enter on the factory-reset question: the reset request, the camera
// registry removed, the reboot.
void setup_factory_reset_enter();
// The restart notice, then the reboot.
void SystemReboot();
// Reboots the device through the platform; should the reboot not take the
// process down, main's stop sequence reboots once more.
void reboot_device();
