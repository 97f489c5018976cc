#!/usr/bin/env bash
# Makes a PostgreSQL server available for the server-side test suites and
# prints the database URL to use on stdout (progress goes to stderr), so that
#     export VELMORA_TEST_PG=$(bash .ci/postgres.sh)
# works. Safe to run again: every step checks first. Runs as root; the
# database server itself always runs as the postgres user.
set -euo pipefail

ROLE=${VELMORA_PG_ROLE:-velmora}
PASSWORD=${VELMORA_PG_PASSWORD:-velmora}
DATABASE=${VELMORA_PG_DATABASE:-velmora_test}
PORT=${VELMORA_PG_PORT:-5432}

say() { echo "postgres.sh: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
    say "must run as root (it installs and starts the cluster as the postgres user)"
    exit 1
fi

if ! command -v pg_lsclusters >/dev/null 2>&1 || [ -z "$(ls /usr/lib/postgresql 2>/dev/null)" ]; then
    say "installing postgresql"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq postgresql >&2
fi

VERSION=$(ls /usr/lib/postgresql | sort -V | tail -n1)
CLUSTER=main

if ! pg_lsclusters -h | awk -v v="$VERSION" -v c="$CLUSTER" '$1==v && $2==c {found=1} END {exit !found}'; then
    say "creating cluster $VERSION/$CLUSTER"
    pg_createcluster --port "$PORT" "$VERSION" "$CLUSTER" >&2
fi

status=$(pg_lsclusters -h | awk -v v="$VERSION" -v c="$CLUSTER" '$1==v && $2==c {print $4}')
if [ "$status" != "online" ]; then
    say "starting cluster $VERSION/$CLUSTER"
    runuser -u postgres -- pg_ctlcluster "$VERSION" "$CLUSTER" start >&2
fi
PORT=$(pg_lsclusters -h | awk -v v="$VERSION" -v c="$CLUSTER" '$1==v && $2==c {print $3}')

# Wait until it accepts connections (bounded: 30 tries of one second).
for _ in $(seq 1 30); do
    if runuser -u postgres -- pg_isready -q -p "$PORT"; then
        break
    fi
    sleep 1
done
if ! runuser -u postgres -- pg_isready -q -p "$PORT"; then
    say "cluster does not accept connections on port $PORT"
    exit 1
fi

psql_admin() { runuser -u postgres -- psql -p "$PORT" -v ON_ERROR_STOP=1 -qtA "$@"; }

if [ "$(psql_admin -c "SELECT 1 FROM pg_roles WHERE rolname = '$ROLE'")" != "1" ]; then
    say "creating role $ROLE"
    psql_admin -c "CREATE ROLE \"$ROLE\" LOGIN PASSWORD '$PASSWORD'" >&2
fi
if [ "$(psql_admin -c "SELECT 1 FROM pg_database WHERE datname = '$DATABASE'")" != "1" ]; then
    say "creating database $DATABASE"
    psql_admin -c "CREATE DATABASE \"$DATABASE\" OWNER \"$ROLE\"" >&2
fi

echo "postgresql://$ROLE:$PASSWORD@127.0.0.1:$PORT/$DATABASE"
