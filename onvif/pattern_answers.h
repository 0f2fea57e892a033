// What the pattern list request takes from its answer (apart from the
// exchange itself, so that tests and the response fuzz target drive it).
#pragma once

#include "soapH.h"

// Prints "Pattern cnt=N"; the first pattern's token, when it has one, goes
// into TokenPattern ("Pattern is ..."); later patterns are not kept. A list
// without patterns, or a first one without a token, leaves TokenPattern as
// it was. Ends with the line of asterisks.
void onvif_take_patterns(const struct _ns2__GetPatternsResponse& response);
