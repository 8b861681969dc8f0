#!/bin/sh
# A private CUPS scheduler for tests, next to (and independent of) any cupsd the machine runs.
#
#   cups-sandbox.sh start DIR QUEUE...   start cupsd with all its state in DIR and add a raw
#                                        capture queue per name; prints CUPS_SERVER=DIR/cups.sock
#   cups-sandbox.sh stop DIR             stop that cupsd (and its simulated printers) and wait
#                                        until they have exited
#   cups-sandbox.sh printer-start DIR NAME PORT CONF SPOOL
#                                        start an IPP Everywhere printer simulator (ippeveprinter)
#                                        on localhost:PORT with the attributes of CONF, keeping
#                                        what it receives in the folder SPOOL, and, the first
#                                        time, add a driverless queue NAME for it (lpadmin -m
#                                        everywhere)
#   cups-sandbox.sh printer-stop DIR NAME
#                                        stop that simulator (the queue stays: the printer is away)
#
# Clients reach it through the environment variable CUPS_SERVER=DIR/cups.sock (lp, lpstat and
# QPrinter all honour it). Jobs printed on QUEUE arrive as DIR/out/QUEUE/job-N.pdf, with
# job-N.info beside them (see capture-backend). DIR must be reachable by the user "lp", which
# runs the backend: keep it short (a socket path has at most 107 bytes) and outside private
# folders, e.g. from `mktemp -d /tmp/cups.XXXXXX`. Needs root, as cupsd does.
#
# With CUPS_SANDBOX_OWNER=PID in the environment of "start", the scheduler is also stopped
# when that process ends, so a test that crashes or is killed leaves no cupsd behind.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || {
    echo "usage: $0 start DIR QUEUE... | stop DIR" >&2
    exit 2
}

# Ends the processes of the given pid files and waits until they have all gone. Asked together,
# they take as long as the slowest (cupsd and each simulator need about a second to finish), not
# the sum.
end_processes() {
    pids=
    for pidfile in "$@"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        rm -f "$pidfile"
        kill -TERM "$pid" 2>/dev/null && pids="$pids $pid"
    done
    i=0
    for pid in $pids; do
        while kill -0 "$pid" 2>/dev/null; do
            i=$((i + 1))
            if [ $i -gt 100 ]; then
                kill -KILL "$pid" 2>/dev/null || true
                break
            fi
            sleep 0.05
        done
    done
}

end_process() {
    end_processes "$1"
}

stop() {
    # A later start must not meet the old scheduler or its simulators.
    set --
    for pidfile in "$dir"/ipp/*/printer.pid; do
        [ -e "$pidfile" ] && set -- "$@" "$pidfile"
    done
    end_processes "$@" "$dir/ipp/dbus.pid" "$dir/cupsd.pid"
}

# ippeveprinter always opens a DNS-SD client, which needs a D-Bus system bus even with
# advertising off; a private bus serves every simulator of this sandbox.
start_bus() {
    bus="$dir/ipp/bus"
    if [ -f "$dir/ipp/dbus.pid" ] && kill -0 "$(cat "$dir/ipp/dbus.pid")" 2>/dev/null; then
        return 0
    fi
    command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; exit 1; }
    rm -f "$bus"
    dbus-daemon --session --address="unix:path=$bus" --nofork --nopidfile </dev/null \
        >"$dir/ipp/dbus.log" 2>&1 &
    echo $! > "$dir/ipp/dbus.pid"
    i=0
    until [ -S "$bus" ]; do
        i=$((i + 1))
        [ $i -gt 100 ] && { echo "dbus-daemon did not start" >&2; cat "$dir/ipp/dbus.log" >&2; exit 1; }
        sleep 0.05
    done
}

printer_start() {
    name=$1 port=$2 conf=$3 spool=$4
    [ -x /usr/sbin/ippeveprinter ] || { echo "ippeveprinter is not installed (cups-ipp-utils)" >&2; exit 1; }
    mkdir -p "$dir/ipp/$name" "$spool"
    start_bus
    end_process "$dir/ipp/$name/printer.pid"
    # -c: a print command, so a job completes at once instead of after a simulated print time.
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/ipp/bus" /usr/sbin/ippeveprinter -r off \
        -n localhost -p "$port" -a "$conf" -c /bin/true -d "$spool" -k "$name" \
        </dev/null >>"$dir/ipp/$name/printer.log" 2>&1 &
    echo $! > "$dir/ipp/$name/printer.pid"
    export CUPS_SERVER="$dir/cups.sock"
    uri="ipp://localhost:$port/ipp/print"
    i=0
    until curl -sf -o /dev/null "http://localhost:$port/"; do
        i=$((i + 1))
        if [ $i -gt 200 ] || ! kill -0 "$(cat "$dir/ipp/$name/printer.pid")" 2>/dev/null; then
            echo "ippeveprinter did not start; its log:" >&2
            cat "$dir/ipp/$name/printer.log" >&2
            exit 1
        fi
        sleep 0.05
    done
    if ! lpstat -v "$name" >/dev/null 2>&1; then
        lpadmin -p "$name" -E -v "$uri" -m everywhere 2>"$dir/log/lpadmin.err" || {
            cat "$dir/log/lpadmin.err" >&2
            exit 1
        }
        # cupsd makes the queue's PPD from the printer's attributes after lpadmin returns; until
        # then (or when that fails) the queue lists no media and passes jobs on as a raw queue.
        i=0
        until [ -s "$dir/etc/ppd/$name.ppd" ]; do
            i=$((i + 1))
            if [ $i -gt 400 ] || grep -q "$name: PPD creation failed" "$dir/log/error_log"; then
                echo "the driverless queue $name got no PPD:" >&2
                grep "$name" "$dir/log/error_log" >&2
                exit 1
            fi
            sleep 0.05
        done
    fi
}

case $command in
stop)
    stop
    exit 0
    ;;
printer-start)
    [ $# -eq 6 ] || { echo "usage: $0 printer-start DIR NAME PORT CONF SPOOL" >&2; exit 2; }
    dir=$(cd "$dir" && pwd)
    printer_start "$3" "$4" "$5" "$6"
    exit 0
    ;;
printer-stop)
    [ $# -eq 3 ] || { echo "usage: $0 printer-stop DIR NAME" >&2; exit 2; }
    end_process "$dir/ipp/$3/printer.pid"
    exit 0
    ;;
start) ;;
*)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
shift 2

[ -x /usr/sbin/cupsd ] || { echo "cupsd is not installed" >&2; exit 1; }
stop
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
chmod 0755 "$dir"
mkdir -p "$dir/etc" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out" \
    "$dir/serverbin/backend"

# The scheduler's helper programs, plus our capture backend. Backends must be owned by root
# and not writable by others, or cupsd refuses to run them.
for sub in cgi-bin daemon driver filter monitor notifier; do
    [ -e "/usr/lib/cups/$sub" ] && ln -sfn "/usr/lib/cups/$sub" "$dir/serverbin/$sub"
done
for backend in /usr/lib/cups/backend/*; do
    ln -sfn "$backend" "$dir/serverbin/backend/$(basename "$backend")"
done
cp "$here/capture-backend" "$dir/serverbin/backend/capture"
chmod 0755 "$dir/serverbin" "$dir/serverbin/backend" "$dir/serverbin/backend/capture"

cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/serverbin
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
User lp
Group lp
SystemGroup root
FileDevice No
CONF

cat > "$dir/etc/cupsd.conf" <<CONF
LogLevel info
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
MaxJobs 0
# Ended jobs stay listed, as with CUPS' defaults: the print server looks a job up by its
# title after a crash, completed ones included.
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

/usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" </dev/null \
    >"$dir/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"

export CUPS_SERVER="$dir/cups.sock"
i=0
until lpstat -r 2>/dev/null | grep -q 'is running'; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
        echo "cupsd did not start; its log:" >&2
        cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
        stop
        exit 1
    fi
    sleep 0.05
done

for queue in "$@"; do
    mkdir -p "$dir/out/$queue"
    chmod 1777 "$dir/out/$queue"
    lpadmin -p "$queue" -E -v "capture:$dir/out/$queue" -m raw 2>"$dir/log/lpadmin.err" || {
        cat "$dir/log/lpadmin.err" >&2
        stop
        exit 1
    }
done
owner=${CUPS_SANDBOX_OWNER:-}
if [ -n "$owner" ]; then
    cupsd_pid=$(cat "$dir/cupsd.pid")
    (
        while kill -0 "$owner" 2>/dev/null && kill -0 "$cupsd_pid" 2>/dev/null; do
            sleep 1
        done
        "$0" stop "$dir"
    ) </dev/null >/dev/null 2>&1 &
fi
echo "CUPS_SERVER=$CUPS_SERVER"
