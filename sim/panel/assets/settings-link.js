// The settings link opens the settings of the keyboard this page shows.
'use strict';
document.getElementById('settings-link').search = location.search;
