# Sourced by the measurement scripts: figures and the machine's load.

# "min X, median Y, max Z" of the numbers on standard input, one a line, with the unit given.
bench_spread() {  # UNIT
  sort -g | awk -v unit="$1" '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "no figures"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "min %.3f%s, median %.3f%s, max %.3f%s (%d figures)\n", v[1], unit, m, unit, v[NR], unit, NR
    }'
}

# The machine's load averages (1, 5 and 15 minutes).
bench_load() { cut -d' ' -f1-3 /proc/loadavg; }
