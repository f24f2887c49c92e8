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

# The Debian package from the library's CPack setup: its files, its
# dependencies, and the regression tests against the installed package (in
# place of the PGXS install).
cmake -S . -B "$tmp/package" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DPOLYLINEENCODER_BUILD_TESTS=OFF \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF -DPOLYLINEENCODER_BUILD_POSTGRES=ON >"$tmp/configure.log"
cmake --build "$tmp/package" >"$tmp/build.log"
(cd "$tmp/package" && cpack -G DEB) >"$tmp/cpack.log"
major=$(pg_config --version | sed -E 's/^PostgreSQL ([0-9]+).*/\1/')
deb=$(ls "$tmp"/package/postgresql-"$major"-polylineencoder_*.deb)
dpkg-deb -f "$deb" Package Version Section Depends Suggests
expected=$(printf '%s\n' "usr/lib/postgresql/$major/lib/polylineencoder.so" \
    "usr/share/doc/postgresql-$major-polylineencoder/changelog.gz" \
    "usr/share/doc/postgresql-$major-polylineencoder/copyright" \
    "usr/share/postgresql/$major/extension/polylineencoder.control" \
    "usr/share/postgresql/$major/extension/polylineencoder--1.0.sql" \
    "usr/share/postgresql/$major/extension/polylineencoder_postgis.control" \
    "usr/share/postgresql/$major/extension/polylineencoder_postgis--1.0.sql" | sort)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
[ "$expected" = "$actual" ] || { echo "the package holds:"; echo "$actual"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q "^postgresql-$major, .*libstdc++6" ||
    { echo "the package's dependencies are wrong"; exit 1; }
# lintian, as on the library's packages: no error, no warning.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
make -C postgres uninstall >/dev/null
# dpkg's lock may be held by another install on this machine: retry.
for attempt in 1 2 3 4 5 6; do
    dpkg -i "$deb" && break
    [ "$attempt" = 6 ] && exit 1
    sleep 10
done
psql -X -q -c 'DROP DATABASE IF EXISTS contrib_regression'
make -C postgres installcheck || { cat postgres/regression.diffs; exit 1; }
for attempt in 1 2 3 4 5 6; do
    dpkg -r "postgresql-$major-polylineencoder" && break
    [ "$attempt" = 6 ] && exit 1
    sleep 10
done
