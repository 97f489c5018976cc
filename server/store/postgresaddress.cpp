#include "store/postgresaddress.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace VelmoraServerCore {

bool PostgresAddress::isPostgres(const QString &database)
{
    return database.startsWith(u"postgresql://", Qt::CaseInsensitive)
        || database.startsWith(u"postgres://", Qt::CaseInsensitive);
}

bool PostgresAddress::parse(const QString &address, std::chrono::seconds timeout, PostgresAddress *out, QString *error)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        // QUrl's own message quotes the whole address, password included.
        *error = QStringLiteral("not a valid PostgreSQL URL (expected postgresql://user:password@host:port/dbname)");
        return false;
    }
    out->host = url.host();
    out->port = url.port(-1);
    out->user = url.userName(QUrl::FullyDecoded);
    out->password = url.password(QUrl::FullyDecoded);
    out->database = url.path(QUrl::FullyDecoded).mid(1);
    if (out->database.isEmpty() || out->database.contains(u'/')) {
        *error = QStringLiteral("the PostgreSQL URL names no database (postgresql://user@host/dbname)");
        return false;
    }
    QStringList options;
    QSet<QString> given;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items) {
        if (key == u"schema") {
            static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
            if (!identifier.match(value).hasMatch()) {
                *error = QStringLiteral("schema \"%1\" is not a plain identifier").arg(value);
                return false;
            }
            out->schema = value;
            continue;
        }
        if (key.contains(u';') || value.contains(u';') || key.contains(u'=')) {
            *error = QStringLiteral("connection option \"%1\" holds ';' or '='").arg(key);
            return false;
        }
        given.insert(key);
        options << key + u'=' + value;
    }
    // A database that does not answer must not hold a worker for long: a
    // connection is given 5 s, and once open, a host that falls silent is
    // noticed about the time-out after its last packet (keepalives start
    // after that much silence; data it leaves unacknowledged as long ends
    // the connection, and so do unanswered keepalives).
    const QString seconds = QString::number(timeout.count());
    const std::pair<const char *, QString> defaults[] = {
        {"connect_timeout", QStringLiteral("5")}, {"keepalives", QStringLiteral("1")},
        {"keepalives_idle", seconds}, {"keepalives_interval", QStringLiteral("1")}, {"keepalives_count", seconds},
        {"tcp_user_timeout", QString::number(std::chrono::milliseconds(timeout).count())}};
    for (const auto &[key, value] : defaults) {
        if (!given.contains(QLatin1String(key)))
            options << QLatin1String(key) + u'=' + value;
    }
    out->options = options.join(u';');
    return true;
}

} // namespace VelmoraServerCore
