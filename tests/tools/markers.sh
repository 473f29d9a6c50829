#!/usr/bin/env bash
# Checks the `// ERROR <text>` and `// WARN <text>` markers of a checked package against its
# French diagnostics, both ways: every "path:line:col: text" line whose path is a .kv file of
# the package has a marker with that text on that line, and every marker has its diagnostic.
# Several diagnostics on one line are several markers on it ("// ERROR a // ERROR b"); a
# diagnostic at the end of the file (the line after the last) is marked on the last line.
# When the command succeeded (status 0), every marker must be a WARN.
#
# usage: markers.sh WORKDIR STDERR_FR STATUS   (the package is WORKDIR/pkg; $TMP in the
#        diagnostics stands for WORKDIR)
set -u
work=$1 err=$2 status=$3

find "$work/pkg" -name '*.kv' -type f | LC_ALL=C sort >"$work/.marker-files"
LC_ALL=C awk -v work="$work" -v status="$status" -v listfile="$work/.marker-files" '
  function trim(s) { sub(/[ \t]+$/, "", s); return s }
  # The markers of one source line: kind and text of each, counted under file, line, text.
  function markers(file, n, line,    i, rest, kind, j, a, b, text) {
    a = index(line, "// ERROR "); b = index(line, "// WARN ")
    if (a == 0 && b == 0) return
    i = (a == 0) ? b : (b == 0) ? a : (a < b ? a : b)
    rest = substr(line, i)
    while (rest != "") {
      if (substr(rest, 1, 9) == "// ERROR ") { kind = "ERROR"; rest = substr(rest, 10) }
      else if (substr(rest, 1, 8) == "// WARN ") { kind = "WARN"; rest = substr(rest, 9) }
      else { bad[++nbad] = file ":" n ": text after the markers: " rest; return }
      a = index(rest, " // ERROR "); b = index(rest, " // WARN ")
      j = (a == 0) ? b : (b == 0) ? a : (a < b ? a : b)
      if (j == 0) { text = trim(rest); rest = "" }
      else { text = trim(substr(rest, 1, j - 1)); rest = substr(rest, j + 1) }
      if (text == "") bad[++nbad] = file ":" n ": empty " kind " marker"
      if (status == 0 && kind == "ERROR")
        bad[++nbad] = file ":" n ": ERROR marker, but the command succeeded: " text
      mark[file SUBSEP n SUBSEP text]++
    }
  }
  BEGIN {
    while ((getline file <listfile) > 0) {
      known[file] = 1
      n = 0
      while ((getline line <file) > 0) { n++; markers(file, n, line) }
      close(file)
      lines[file] = n
    }
    close(listfile)
  }
  # A positioned diagnostic: path:line:col: text.
  match($0, /^[^ :]+\.kv:[0-9]+:[0-9]+: /) {
    head = substr($0, 1, RLENGTH - 2); text = substr($0, RLENGTH + 1)
    col = head; sub(/:[0-9]+$/, "", col)
    n = col; sub(/^.*:/, "", n)
    path = col; sub(/:[0-9]+$/, "", path)
    if (substr(path, 1, 5) == "$TMP/") path = substr(path, 6)
    if (substr(path, 1, 1) != "/") path = work "/" path
    while (sub(/\/\.\//, "/", path)) {}
    if (!(path in known)) next
    n += 0
    if (n == lines[path] + 1 && n > 1) n = lines[path]
    diag[path SUBSEP n SUBSEP text]++
  }
  END {
    for (k in diag) {
      split(k, p, SUBSEP)
      if (mark[k] < diag[k])
        bad[++nbad] = p[1] ":" p[2] ": no marker for: " p[3] (diag[k] > 1 ? " (" diag[k] " times)" : "")
    }
    for (k in mark) {
      split(k, p, SUBSEP)
      if (diag[k] < mark[k]) bad[++nbad] = p[1] ":" p[2] ": marker without its diagnostic: " p[3]
    }
    for (i = 1; i <= nbad; i++) {
      s = bad[i]
      if (index(s, work "/") == 1) s = substr(s, length(work) + 2)
      print s | "sort"
    }
    close("sort")
    exit (nbad > 0 ? 1 : 0)
  }' "$err"
