// proxcal: makes sure the proximity sensor's threshold file exists. Run with
// "-r"; a file that already holds a threshold line ends it at once,
// otherwise the thresholds are read from the modem's NV memory and written
// as one line. Progress goes to standard output; the exit status is 0.
#pragma once

namespace proxcal {

int proxcal_main(int argc, char** argv);

}  // namespace proxcal
