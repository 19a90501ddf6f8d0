#!/usr/bin/env bash
# Regenerates tests/fixtures/db_log/postgres15.log from a throw-away PostgreSQL 15
# cluster: log_line_prefix '%m [%p] ', every statement's duration logged, a
# pgbench run, a failing query, a multi-line statement and pg_sleep(0.12).
# Needs the Debian postgresql-15 binaries and a "postgres" user; run as root.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
dir=$(mktemp -d /tmp/pgfixture.XXXXXX)
out=${1:-$(dirname "$0")/../tests/fixtures/db_log/postgres15.log}
chown postgres "$dir"
as_pg() { su postgres -s /bin/sh -c "$1"; }
as_pg "$bin/initdb -D $dir/data -A trust >/dev/null"
as_pg "$bin/pg_ctl -D $dir/data -l $dir/pg.log -w start -o \"-p 54922 -k $dir -c log_line_prefix='%m [%p] ' -c log_min_duration_statement=0 -c lc_messages=C\" >/dev/null"
as_pg "$bin/pgbench -h $dir -p 54922 -i -s 1 postgres >/dev/null 2>&1; $bin/pgbench -h $dir -p 54922 -t 20 -c 1 postgres >/dev/null 2>&1"
as_pg "$bin/psql -h $dir -p 54922 postgres -c 'SELECT * FROM no_such_table' >/dev/null 2>&1 || true"
as_pg "printf 'SELECT aid,\n       abalance\n  FROM pgbench_accounts\n WHERE aid < 3;\nSELECT pg_sleep(0.12);\n' | $bin/psql -h $dir -p 54922 postgres >/dev/null 2>&1"
as_pg "$bin/pg_ctl -D $dir/data -w stop >/dev/null"
# A few KB: the start-up and the first statements, then the end of the run.
{ head -n 30 "$dir/pg.log"; tail -n 22 "$dir/pg.log"; } > "$out"
rm -rf "$dir"
