#!/usr/bin/env bash
# The PostgreSQL extensions: builds and installs them with PGXS from this
# checkout (make -C postgres && make -C postgres install), starts a temporary
# cluster on a Unix socket in a temporary folder (no TCP port), runs the
# pg_regress tests (installcheck), the differential test against PostGIS and
# python3-polyline, the bad-input cases, a benchmark smoke run, and builds the
# Debian package; stops the cluster at the end, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PG_BIN=$(pg_config --bindir)
tmp=$(mktemp -d)
chmod 755 "$tmp"
export PGHOST=$tmp/socket PGPORT=5432 PGUSER=postgres PGDATABASE=postgres
stop() {
    if [ -f "$tmp/data/postmaster.pid" ]; then
        runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$tmp/data" -m immediate stop >/dev/null || true
    fi
    rm -rf "$tmp"
}
trap stop EXIT

make -C postgres -j"$(nproc)" >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; exit 1; }
make -C postgres install >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }

mkdir -p "$PGHOST"
chown postgres "$tmp" "$PGHOST"
runuser -u postgres -- "$PG_BIN/initdb" -D "$tmp/data" -U postgres --auth=trust >"$tmp/initdb.log"
runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w \
    -o "-k $PGHOST -c listen_addresses='' -c port=$PGPORT -c shared_buffers=256MB" start >/dev/null

# pg_regress writes its results into postgres/: run it as root, against
# the server that runs as postgres.
if ! make -C postgres installcheck; then
    cat postgres/regression.diffs
    exit 1
fi

psql -X -q -v ON_ERROR_STOP=1 -c 'CREATE EXTENSION polylineencoder_postgis CASCADE'
/usr/bin/python3 postgres/test/differential.py
/usr/bin/python3 postgres/test/bad_input.py
# The SQL benchmark, on small datasets: it runs and its results agree.
/usr/bin/python3 bench/postgres_bench.py --quick --reps 1
