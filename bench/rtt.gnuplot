# Round-trip distributions of one benchmark run: each mode's median round, sorted.
#   gnuplot -e "dir='RESULTS_DIR'; out='FILE.png'" bench/rtt.gnuplot
set terminal pngcairo size 900,540 noenhanced font ",11"
set output out
set xlabel "percentile of lookups"
set ylabel "round trip (µs)"
set logscale y
set grid
set key top left
set title "Serial A lookups against Knot DNS on loopback: round trip by percentile (to p99.9)"
set xrange [0:99.9]
set yrange [10:*]
plot dir."/rtt.reused.dat" using 1:2 with lines lw 2 title "limit: one reused socket", \
     dir."/rtt.fresh.dat" using 1:2 with lines lw 2 title "limit: fresh socket per query", \
     dir."/rtt.dnsstub.dat" using 1:2 with lines lw 2 title "dnsstub gethostbyname_nt", \
     dir."/rtt.c-ares.dat" using 1:2 with lines lw 2 title "c-ares ares_gethostbyname"
