// The address of a PostgreSQL database as the server takes it,
// postgresql://user:password@host:port/dbname[?schema=NAME&...], read into
// what Qt's driver wants. Query items other than "schema" are libpq's
// connection options (sslmode=require, connect_timeout=5).
#pragma once

#include <QString>

#include <chrono>

namespace VelmoraServerCore {

struct PostgresAddress
{
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString database;
    QString schema;
    QString options; // "key=value;key=value", as QSqlDatabase::setConnectOptions takes them

    // Whether database names PostgreSQL (postgresql:// or postgres://) rather than a SQLite file.
    static bool isPostgres(const QString &database);
    // timeout: how long a silent database host may take to be noticed
    // (connection options that bound it, unless the address sets them).
    // False, with a reason that never quotes the password, when the address
    // cannot be read.
    static bool parse(const QString &address, std::chrono::seconds timeout, PostgresAddress *out, QString *error);
};

} // namespace VelmoraServerCore
