// The reference program of bench_standins_programs: linked as the stand-in programs are, it
// does nothing, so that its start is what any of them pays before its first line.
int main() {
  return 0;
}
