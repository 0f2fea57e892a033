// The device's settings pages, played on the bench: the requests of the
// settings page (assets/settings.html), each turned into messages to the
// keyboard's local control server under its root — the only way the page
// reaches the keyboard, as the device's own web pages do.
//
//   GET  /api/settings/network?kb=N        the network record (type 47)
//   POST /api/settings/network             {"kb":N,"mode":"static"|"dhcp", "ip","mask","gateway","dns",
//                                           "mac","web_port","video_port","onvif_port","rtsp_port"}
//                                           (type 8 or 9; a field left out keeps its current value)
//   POST /api/settings/users               {"kb":N,"users":[{"name","password","level"}, ...]} (type 19)
//   GET  /api/settings/cameras?kb=N&list=saved|found   (type 78 or 77; passwords are never sent)
//   POST /api/settings/cameras             {"kb":N,"cameras":[{"address","port","user","password","number"}]}
//                                           (type 79; an entry without "password" keeps the one saved
//                                           for its address, port and user)
//   POST /api/settings/search              {"kb":N}  a discovery (type 80), then the found list
//   POST /api/settings/reboot              {"kb":N}  (type 20)
//   POST /api/settings/reset               {"kb":N}  factory reset at the next start (type 21)
//   POST /api/settings/update?kb=N&kind=system|webui&name=NAME
//        body: the package (application/octet-stream); it is placed in the
//        keyboard's /tmp and installed (type 26 or 27)
// Answers are JSON with "ok" and, on failure, "error".
#pragma once

#include <functional>
#include <string>

namespace httplib {
class Server;
}

// `root_dir(kb)` gives keyboard kb's device root (1..keyboards).
void settings_route(httplib::Server& server, int keyboards, std::function<std::string(int)> root_dir);
