// Recording and replaying the camera's pattern: the set-pattern key arms
// the start (Enter starts recording) and, pressed again while recording,
// stops it at once; the call-pattern key arms the replay.
#pragma once

// The Enter branches of CommandFlag 11 (start recording; PatternRecordFlag
// is set when the camera accepts) and 13 (replay the pattern).
void pattern_enter_record();
void pattern_enter_run();
