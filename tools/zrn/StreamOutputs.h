// zrn stream --out: the waveforms a stream drives on outputs beside its inputs.
#pragma once

#include <string>
#include <vector>

namespace zrntool {

// One output: the register it drives (a name or an address) and one period of values that
// the device repeats, one value per scan.
struct StreamOutput {
    std::string target;
    std::vector<double> values;
};

// "TARGET=sine:amplitude=A,frequency=HZ[,offset=O]" (one period: rate / frequency values,
// rounded to a whole number), "TARGET=constant:V" or "TARGET=csv:FILE" (the numbers of the
// file, separated by commas, blanks or line ends). Returns false with a message naming the
// fault.
bool ParseStreamOutput(const std::string& text, double rate, StreamOutput* output,
                       std::string* error);

}  // namespace zrntool
