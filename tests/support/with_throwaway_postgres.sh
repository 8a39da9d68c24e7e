#!/usr/bin/env bash
# Runs the command given with a PostgreSQL of its own: a throwaway cluster in
# a temporary folder, owned by an unprivileged user, on a private port and
# socket, removed afterwards whatever happens. The command finds it in
#   STATIONS_PG_URI      postgresql://tester@127.0.0.1:PORT/line (password in STATIONS_PG_PASSWORD)
#   STATIONS_PG_CONTROL  a script taking "stop" or "start", to take the server away mid-shift
# Installs Debian's postgresql package when it is missing and this runs as
# root; otherwise exits 77, which the test runner reports as skipped.
set -euo pipefail

pg_bin() { ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1; }
if [[ -z "$(pg_bin)" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "PostgreSQL is not installed and this is not root: skipped" >&2
    exit 77
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends postgresql >&2 ||
    { apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends postgresql >&2; }
fi
bin=$(pg_bin)

# As root the server runs as the package's own unprivileged user.
if [[ $(id -u) -eq 0 ]]; then
  owner=postgres
  as_owner() { runuser -u "$owner" -- "$@"; }
else
  owner=$(id -un)
  as_owner() { "$@"; }
fi

dir=$(mktemp -d /tmp/stations-pg.XXXXXX)
chmod 755 "$dir"
[[ $(id -u) -eq 0 ]] && chown "$owner" "$dir"
cleanup() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# A port nobody listens on, below the range the system gives the local end of
# outgoing connections: one of those (a test's own client) could otherwise
# hold the port when the server starts, or starts again after a stop.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
top=$(( outgoing_low > 21024 ? outgoing_low : 40000 ))
pick_port() {
  port=$(( 20000 + RANDOM % (top - 20000) ))
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$(( 20000 + RANDOM % (top - 20000) )); done
}
pick_port

password="st-$RANDOM$RANDOM"
printf '%s\n' "$password" >"$dir/pw"
[[ $(id -u) -eq 0 ]] && chown "$owner" "$dir/pw"
as_owner "$bin/initdb" -D "$dir/data" -U tester --pwfile="$dir/pw" --auth=scram-sha-256 -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
  { cat "$dir/initdb.log" >&2; exit 1; }
rm -f "$dir/pw"
cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
CONF

cat >"$dir/control" <<CTL
#!/usr/bin/env bash
# stop | start: the throwaway server, for a test that takes it away mid-shift.
set -e
case "\$1" in
  stop)  $( [[ $(id -u) -eq 0 ]] && echo "runuser -u $owner --" ) "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null ;;
  start) $( [[ $(id -u) -eq 0 ]] && echo "runuser -u $owner --" ) "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w start >/dev/null ;;
  *) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
CTL
chmod 755 "$dir/control"
# Another throwaway server (a test run beside this one) may have taken the same
# port between the look and the start: then another port.
for attempt in 1 2 3 4 5; do
  "$dir/control" start && break
  if [[ $attempt -eq 5 ]] || ! grep -q "Address already in use" "$dir/server.log"; then
    cat "$dir/server.log" >&2
    exit 1
  fi
  pick_port
  echo "port = $port" >>"$dir/data/postgresql.conf"
  : >"$dir/server.log"  # the next attempt's words only
done
PGPASSWORD="$password" "$bin/createdb" -h 127.0.0.1 -p "$port" -U tester line

export STATIONS_PG_URI="postgresql://tester@127.0.0.1:$port/line"
export STATIONS_PG_PASSWORD="$password"
export STATIONS_PG_CONTROL="$dir/control"
export STATIONS_PG_BIN="$bin"
"$@"
