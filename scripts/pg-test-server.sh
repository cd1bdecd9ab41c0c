#!/bin/sh
# A PostgreSQL server of a test's own, from Debian's postgresql package, in a folder of the
# test's: made with initdb and run with pg_ctl as an unprivileged user (as `postgres` when
# called as root), on a Unix socket in DIR/run and a free TCP port on 127.0.0.1.
#
#   pg-test-server.sh start DIR [--tls]   make (once) and start; prints the port
#   pg-test-server.sh stop DIR [MODE]     stop (MODE: fast, immediate)
#   pg-test-server.sh restart DIR         start again on the same port after a stop
#
# Every login needs its password (scram-sha-256); nothing is trusted. The superuser `admin`
# has one drawn afresh for each server, kept in DIR/admin.pgpass (a pgpass file of mode 0600,
# the caller's: PGPASSFILE=DIR/admin.pgpass, or passfile= in the address). Its socket is in
# DIR/run, a folder of mode 0700 that only the server's user (and root) can enter; every other
# login comes over TCP. With --tls, DIR/ca.crt is the authority that signed the server's
# certificate for `localhost`, and TCP logins must use TLS.
set -eu
command=${1:?usage: pg-test-server.sh start|stop|restart DIR}
dir=${2:?usage: pg-test-server.sh start|stop|restart DIR}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "pg-test-server.sh: no PostgreSQL server: apt-get install postgresql" >&2; exit 1; }

# initdb and the server refuse root: run them as the postgres user then.
as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=postgres --regid=postgres --clear-groups -- "$@"
    else
        "$@"
    fi
}

start() {
    port=$1
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -k $dir/run -c listen_addresses=127.0.0.1" start >/dev/null
}

case $command in
start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ ! -d "$dir/data" ]; then
        mkdir -p "$dir/run"
        chmod 700 "$dir/run"
        if [ "$(id -u)" -eq 0 ]; then
            chown postgres:postgres "$dir" "$dir/run"
            as_server test -x "$dir" || {
                echo "pg-test-server.sh: the postgres user cannot reach $dir: make its parents searchable" >&2
                exit 1
            }
        fi
        # The superuser's password: 192 random bits in hex, which a pgpass line takes as it is.
        # initdb reads it from a file of the server's user, removed once it has.
        password=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
        (
            umask 077
            printf '*:*:*:admin:%s\n' "$password" >"$dir/admin.pgpass"
            printf '%s\n' "$password" >"$dir/admin.password"
        )
        [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir/admin.password"
        initialised=0
        as_server "$bin/initdb" -D "$dir/data" -U admin --pwfile="$dir/admin.password" \
            --auth-local=scram-sha-256 --auth-host=scram-sha-256 \
            --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || initialised=$?
        rm -f "$dir/admin.password"
        [ "$initialised" -eq 0 ] || {
            cat "$dir/initdb.log" >&2
            exit 1
        }
        {
            echo "fsync = off"
            echo "unix_socket_permissions = 0700"
        } >>"$dir/data/postgresql.conf"
        if [ "${3:-}" = --tls ]; then
            # An authority of the test's own, and the server's certificate signed by it.
            (
                cd "$dir"
                openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bh35q-test-ca \
                    -keyout ca.key -out ca.crt 2>/dev/null
                openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout data/server.key \
                    -out server.csr 2>/dev/null
                printf 'subjectAltName=DNS:localhost\n' >server.ext
                openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
                    -extfile server.ext -out data/server.crt 2>/dev/null
                chmod 600 data/server.key
                [ "$(id -u)" -ne 0 ] || chown postgres:postgres data/server.key data/server.crt
            )
            echo "ssl = on" >>"$dir/data/postgresql.conf"
            # TCP logins only over TLS.
            sed -i 's/^host /hostssl /' "$dir/data/pg_hba.conf"
        fi
        [ "$(id -u)" -ne 0 ] || chown -R postgres:postgres "$dir/data"
    fi
    # A free port: the kernel's pick of an unused one is not kept, so a few tries.
    tries=0
    while :; do
        port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
        if start "$port" 2>>"$dir/start.log"; then
            break
        fi
        tries=$((tries + 1))
        if [ $tries -ge 5 ]; then
            tail -n 20 "$dir/server.log" "$dir/start.log" >&2
            exit 1
        fi
    done
    echo "$port" >"$dir/port"
    echo "$port"
    ;;
restart)
    start "$(cat "$dir/port")"
    ;;
stop)
    as_server "$bin/pg_ctl" -D "$dir/data" -m "${3:-fast}" -w -t 60 stop >/dev/null
    ;;
*)
    echo "usage: pg-test-server.sh start|stop|restart DIR" >&2
    exit 2
    ;;
esac
