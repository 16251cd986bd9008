// The CPU seconds of processes, one line each, for the benchmark rows written
// in Python: measured as every row measures them (BenchFigures).
// Usage: cpu-seconds PID...

#include <cstdio>
#include <cstdlib>

#include "BenchFigures.h"

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) std::printf("%s %.6f\n", argv[i], CpuSeconds(std::atoi(argv[i])));
  return 0;
}
