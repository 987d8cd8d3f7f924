# Sourced by the scripts that make Debian systems with debootstrap.
# The main Debian archive of this machine's apt sources: the entry that
# serves this machine's own release (deb822 .sources or one-line .list).
mirror_of_host() {
  local code f
  # shellcheck disable=SC1091  # the machine's own file
  code=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v code="$code" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""; types = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          key = tolower(line); sub(/:.*/, "", key)
          sub(/^[^:]*:[ \t]*/, "", line)
          if (key == "uris") uris = line
          else if (key == "suites") suites = line
          else if (key == "types") types = line
          else if (key == "enabled") enabled = tolower(line)
        }
        if (enabled == "no" || types !~ /(^|[ \t])deb([ \t]|$)/) next
        n = split(suites, s, /[ \t]+/)
        for (j = 1; j <= n; j++)
          if (s[j] == code) { split(uris, u, /[ \t]+/); print u[1]; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v code="$code" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == code) { print $i; exit }
      }' "$f"
  done
}
