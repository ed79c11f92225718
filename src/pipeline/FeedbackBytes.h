#pragma once
// The bytes of a Feedback command of frames without data (discovery sends such a read as a
// broadcast): transaction id 0, unit id 1, no condensing, cut to the frames that fit
// maxBytes. Returns 201 when fewer frames than asked fit, else 0; out receives the command.
// Only read frames can be built this way (a write frame has no data: 1221).
#include "pipeline/PipelineTypes.h"

class UserIntent;

// Sets an intent up for a Feedback command that is handed to the caller rather than sent:
// Feedback only, transaction id 0, unit id 1, frames kept as given (no condensing).
void SetUpStandaloneFeedback(UserIntent* intent);

int FeedbackBytes(int count, const int* addresses, const ZRN_Direction* directions,
                  const int* registerCounts, int maxBytes, unsigned char* out);
