// Test helpers for the raw requests a simulated camera keeps: the SOAP
// Body of a request, laid out one element a line for golden files; the
// camera's answer to a request sent again; and the schema checker
// (check-requests of the onvif-check folder) over saved messages.
#pragma once

#include <string>
#include <vector>

// The Body element of a raw HTTP request or envelope ("" if none).
std::string soap_body_of(const std::string& raw);
// `xml` with one element a line, indented by depth; an element holding
// only text stays on one line.
std::string xml_one_element_a_line(const std::string& xml);

// Sends `raw` (a saved HTTP request) to 127.0.0.1:`port` and returns the
// whole answer, HTTP headers included ("" on failure).
std::string http_exchange(int port, const std::string& raw);

struct SchemaCheck {
    bool ran = false;     // false: the checker or xmllint is not there (see output)
    bool passed = false;  // every check passed
    std::string output;   // what it printed (the reason when it did not run)
};
// Runs check-requests over `paths` with `password` for the digests. The
// checker's folder is $NK_ONVIF_CHECK, or the build's default beside the
// source tree.
SchemaCheck check_requests(const std::vector<std::string>& paths, const std::string& password);
// The checker's closing line ("N passed, N failed"), with its newline.
std::string check_requests_summary(const SchemaCheck& check);
