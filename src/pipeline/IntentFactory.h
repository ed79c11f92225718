#pragma once
// Builds intents: from the caller's arrays (with or without addresses) and from the bytes of
// a Feedback command.
#include "pipeline/PipelineTypes.h"

class UserIntent;

class IntentFactory {
  public:
    // Frames with addresses, after the zero-length rule ("ZRN_ZERO_LENGTH_ARRAY_MODE" 2 and
    // no positive count: the intent is marked ignored and nothing is built). Validation, the
    // first failure winning: numFrames below 1 1255; then per frame a count below 1 1291, a
    // direction other than 0 or 1 1252, an unknown type 1259. Write frames are encoded from
    // the caller's flat value array; the arrays are borrowed by the intent, and `values`
    // becomes the intent's value array for decoding.
    static void GenerateIntent(int numFrames, const int* addresses, const ZRN_DataType* types,
                               const ZRN_Direction* directions, const int* counts, double* values,
                               UserIntent* intent);
    // As above for callers that never decode (the value array stays unset on the intent).
    static void GenerateIntent(int numFrames, const int* addresses, const ZRN_DataType* types,
                               const ZRN_Direction* directions, const int* counts,
                               const double* values, UserIntent* intent);
    // Frames without addresses and without the zero-length rule (to decode a response).
    static void GenerateIntent(int numFrames, const ZRN_DataType* types,
                               const ZRN_Direction* directions, const int* counts, double* values,
                               UserIntent* intent);
    // Parses a Feedback command whose buffer holds at least length field + 6 bytes: byte 7
    // must be 76 (1267); every frame's type must be 0 or 1 (1252); a frame reaching beyond
    // the length the header states fails with 1268. Frames own slices of one byte area;
    // write frames' slices hold the data that followed them.
    static void GenerateIntent(const unsigned char* feedbackCommand, UserIntent* intent);
    // Sets only the three borrowed arrays.
    static void InitializeIntent(int numFrames, const ZRN_DataType* types, const int* counts,
                                 double* values, UserIntent* intent);
};
