# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# The job's time against the number of processes, for morvane-run and each peer.
# gnuplot -e "data='job.dat'; output='job-time'" plot.gp writes job-time.svg and job-time.png.
set title "Finding Setup.exe and copying its launcher"
set xlabel "processes on the machine"
set ylabel "median wall time (ms)"
set key top left
set grid
set yrange [0:*]
set xrange [0:*]
set style data linespoints

do for [format in "svg png"] {
  if (format eq "svg") {
    set terminal svg size 800,500 dynamic font "sans,12" background rgb "white"
  } else {
    set terminal pngcairo size 800,500 font "sans,10" background rgb "white"
  }
  set output output.".".format
  plot data using 1:2 title "morvane-run" lw 2 pt 7, \
       data using 1:3 title "pgrep -x Setup.exe" lw 2 pt 5, \
       data using 1:4 title "ps -e -o pid=,ppid=,comm=" lw 2 pt 9, \
       data using 1:5 title "psutil script" lw 2 pt 11
  unset output
}
