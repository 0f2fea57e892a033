// The device clock query, GetSystemDateAndTime. The keyboard never sends
// it, so it is not in the shared binding; general ONVIF clients send it
// first, without a token, to learn the camera's clock before they sign
// their UsernameTokens. The camera answers it by hand with its own clock
// (the clock offset included), as a real camera does for anyone asking.
#include <cstdio>
#include <ctime>
#include <string>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

std::string camera_clock_answer(long now)
{
    const time_t when = static_cast<time_t>(now);
    struct tm t {};
    gmtime_r(&when, &t);
    char body[1024];
    std::snprintf(body, sizeof body,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
                  "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                  "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><SOAP-ENV:Body>"
                  "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                  "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                  "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
                  "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute>"
                  "<tt:Second>%d</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year>"
                  "<tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime>"
                  "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
                  "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n",
                  t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return body;
}

bool camera_answer_by_hand(struct soap* soap)
{
    if (soap_match_tag(soap, soap->tag, "tds:GetSystemDateAndTime") != SOAP_OK)
        return false;
    const CameraConfig config = camera_settings();
    // Asked without a token as a rule; a token that came is checked and logged.
    const bool signed_request = soap->header && soap->header->wsse__Security;
    const std::string auth = signed_request ? camera_check_token(soap, config) : "none";
    // The rest of the request is read, so that closing the connection
    // after the answer cannot reset it before the client has read it.
    if (soap_ignore_element(soap) || soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return true;
    const auto* conn = static_cast<const CameraConnection*>(soap->user);
    const std::string raw = conn ? camera_save_raw("GetSystemDateAndTime", conn->raw) : std::string();
    camera_log("GetSystemDateAndTime", {}, auth, std::string(), conn ? conn->port : 0, raw);
    // A camera in a fault mode gives no answer to this either.
    if (config.silent || config.http500 || config.garbage) {
        soap->error = SOAP_STOP;
        return true;
    }
    const std::string body = camera_clock_answer(std::time(nullptr) + config.clock_offset);
    camera_send_all(soap->socket, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                           "Content-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
    soap->error = SOAP_STOP;
    return true;
}
