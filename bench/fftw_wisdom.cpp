// Prints src/audio/fftw_wisdom.inc: the plans FFTW measures on this machine
// for every transform length the correlator uses, as wisdom the engine
// takes in before its first plan. Run it on an idle machine of the kind
// Corvane runs on, after an FFTW upgrade (wisdom from another FFTW is
// refused) or a change to the forms makePlans asks for; it takes minutes.
//
// Usage: fftw_wisdom [log2 of the shortest length, default 10] [of the longest, default 25]
//            [of the longest planned patiently, default 21] > src/audio/fftw_wisdom.inc
//
// FFTW's patient planner finds plans up to half again as fast as its
// measuring one, but takes a minute or more a length; past 2^21 points it
// takes far longer, for little.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/fft_ptr.h"

int main(int argc, char** argv) {
  const unsigned from = argc > 1 ? unsigned(std::atoi(argv[1])) : 10;
  const unsigned to = argc > 2 ? unsigned(std::atoi(argv[2])) : 25;
  const unsigned patient = argc > 3 ? unsigned(std::atoi(argv[3])) : 21;
  const std::string wisdom = corvane::audio::measureWisdom(from, to, patient);
  if (wisdom.empty()) {
    std::fprintf(stderr, "fftw_wisdom: could not plan every length\n");
    return 1;
  }
  std::printf("// Made by bench/fftw_wisdom %u %u %u: FFTW's measured plans, taken in by\n"
              "// audio/fft_ptr.cpp. Not to be edited by hand.\n"
              "R\"wisdom(%s)wisdom\"\n",
              from, to, patient, wisdom.c_str());
  return 0;
}
