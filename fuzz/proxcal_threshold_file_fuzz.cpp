// proxcal reads the threshold file before anything else, whatever it holds.
// Each input is the file's content; the modem (the QMI stand-in) holds the
// item 00 02 60 05. The rules, computed here on their own: a file whose
// first byte is 'H' ends the run at once (nothing printed, no QMI call, the
// file as it was); an empty one prints "read file error." and any other
// "file format error.", and both then calibrate: the file ends up holding
// "H512P5G96".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "proxcal_run.h"
#include "qmi/sim.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    proxcal_fuzz::Root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmi_sim::Store store;
    store.items[88] = {0x00, 0x02, 0x60, 0x05};
    qmi_sim::configure(store);
    const std::string content(reinterpret_cast<const char*>(data), size);
    proxcal_fuzz::SetThresholdFile(&content);

    const std::vector<std::string> printed = proxcal_fuzz::RunProxcal();
    const std::string file = proxcal_fuzz::ThresholdFile();
    const std::vector<std::string> calls = qmi_sim::record();

    std::vector<std::string> expected;
    std::string expected_file = content;
    if (size == 0 || data[0] != 'H') {
        expected = {size == 0 ? "read file error." : "file format error.", "read_nv_req_msg begin",
                    "read_nv_resp_msg.data_valid: data is : 0 2 96 5", "read_nv_req_msg end",
                    "save proximity data to file success"};
        expected_file = "H512P5G96";
    }
    const bool called = !calls.empty();
    if (printed != expected || file != expected_file || called != (size == 0 || data[0] != 'H')) {
        std::fprintf(stderr, "proxcal's outcome differs from the rules (file \"%s\", %zu calls)\n",
                     file.c_str(), calls.size());
        for (const std::string& l : printed) std::fprintf(stderr, "printed: %s\n", l.c_str());
        std::abort();
    }
    return 0;
}
