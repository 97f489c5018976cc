#include "centerstore.h"

#include "centercatalogue.h"
#include "sampledata.h"

#include "core/limits.h"
#include "core/maskedaddress.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>
#include <optional>

namespace VelmoraServerCore {

namespace {

// Identifiers are quoted everywhere so that PostgreSQL keeps their case and
// both databases show the same names.
constexpr auto CreateCenterTable = R"(CREATE TABLE IF NOT EXISTS "Center" (
    "ID" INTEGER NOT NULL PRIMARY KEY CHECK ("ID" > 0),
    "Name" VARCHAR(200) NOT NULL CHECK ("Name" <> ''),
    "Active" BOOLEAN NOT NULL DEFAULT TRUE))";

constexpr auto CreateCrossReferenceTable = R"(CREATE TABLE IF NOT EXISTS "CenterEmployeeCrossReference" (
    "EmployeeID" INTEGER NOT NULL,
    "CenterID" INTEGER NOT NULL REFERENCES "Center" ("ID"),
    "RecordLastUpdated" TIMESTAMP NOT NULL,
    PRIMARY KEY ("EmployeeID", "CenterID")))";

// Servers that start together on one PostgreSQL database would race to
// create the schema and the tables ("IF NOT EXISTS" does not make the
// creation atomic): they take turns under this advisory lock.
constexpr qint64 SchemaCreationLock = 7310418951238463052;
QString schemaCreationLock(const char *function)
{
    return QStringLiteral("SELECT %1(%2)").arg(QLatin1String(function)).arg(SchemaCreationLock);
}

constexpr auto CreateCenterIndex = R"(CREATE INDEX IF NOT EXISTS "CenterEmployeeCrossReference_CenterID"
    ON "CenterEmployeeCrossReference" ("CenterID"))";

// The count of changes to "Center", one row that triggers raise with every
// change of the table, whoever makes it: this server, another one on the
// same database, or a site's own tool. A server keeps the centers it has
// read for as long as the count stays the same.
constexpr auto CreateVersionTable = R"(CREATE TABLE IF NOT EXISTS "CenterCatalogueVersion" (
    "Version" BIGINT NOT NULL))";
// PostgreSQL counts a transaction once however many statements it runs: a
// row updated again and again in one transaction leaves a version of it
// behind each time, which every later update of it would step over.
constexpr auto CreateVersionTablePg = R"(CREATE TABLE IF NOT EXISTS "CenterCatalogueVersion" (
    "Version" BIGINT NOT NULL, "Transaction" BIGINT))";
constexpr auto InsertVersionRow = R"(INSERT INTO "CenterCatalogueVersion" ("Version")
    SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM "CenterCatalogueVersion"))";

// PostgreSQL: once per statement (TRUNCATE included), also when the table
// is filled by logical replication (ENABLE ALWAYS). The function runs with
// its owner's rights, so that a tool allowed to write "Center" need not be
// allowed to write the count, and names the count's table in the schema of
// the table that changed, whatever the writer's search_path.
// Both are made only when missing, so that a server needs no rights over
// them once they exist.
constexpr auto CreateVersionTriggerPg = R"(DO $do$ BEGIN
    IF to_regprocedure('"CenterCatalogueChanged"()') IS NULL THEN
        CREATE FUNCTION "CenterCatalogueChanged"() RETURNS trigger
            LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $function$
        BEGIN
            EXECUTE format('UPDATE %I."CenterCatalogueVersion" SET "Version" = "Version" + 1, '
                           '"Transaction" = txid_current() WHERE "Transaction" IS DISTINCT FROM txid_current()',
                           TG_TABLE_SCHEMA);
            RETURN NULL;
        END $function$;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger
                   WHERE tgrelid = '"Center"'::regclass AND tgname = 'CenterCatalogueChanged') THEN
        CREATE TRIGGER "CenterCatalogueChanged" AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "Center"
            FOR EACH STATEMENT EXECUTE FUNCTION "CenterCatalogueChanged"();
        ALTER TABLE "Center" ENABLE ALWAYS TRIGGER "CenterCatalogueChanged";
    END IF;
END $do$)";

// SQLite has row triggers only; they are part of the file, so another
// program writing it raises the count as well.
QStringList versionTriggersSqlite()
{
    QStringList statements;
    for (const char *event : {"Insert", "Update", "Delete"}) {
        statements << QStringLiteral(R"(CREATE TRIGGER IF NOT EXISTS "CenterCatalogue%1" AFTER %2 ON "Center"
            BEGIN UPDATE "CenterCatalogueVersion" SET "Version" = "Version" + 1; END)")
                          .arg(QLatin1String(event), QString::fromLatin1(event).toUpper());
    }
    return statements;
}

constexpr auto SelectVersionAndAssigned = R"(SELECT (SELECT max("Version") FROM "CenterCatalogueVersion"), x."CenterID"
    FROM (SELECT 1 AS one) AS v LEFT JOIN "CenterEmployeeCrossReference" x ON x."EmployeeID" = ?
    ORDER BY x."CenterID")";

constexpr auto SelectCatalogue = R"(SELECT "ID", "Name" FROM "Center" WHERE "Active" ORDER BY "ID")";

constexpr auto SelectDocument = R"(SELECT c."ID", c."Name", x."CenterID" IS NOT NULL
    FROM "Center" c LEFT JOIN "CenterEmployeeCrossReference" x
      ON x."CenterID" = c."ID" AND x."EmployeeID" = ?
    WHERE c."Active" ORDER BY c."ID")";

constexpr auto InsertAssignment = R"(INSERT INTO "CenterEmployeeCrossReference"
    ("EmployeeID", "CenterID", "RecordLastUpdated") VALUES (?, ?, ?)
    ON CONFLICT ("EmployeeID", "CenterID") DO NOTHING)";

constexpr auto DeleteAssignment = R"(DELETE FROM "CenterEmployeeCrossReference"
    WHERE "EmployeeID" = ? AND "CenterID" = ?)";

// Commits for one employee take turns under this transaction-scoped lock,
// taken before anything is read. Its two keys are the table (its OID, which
// differs for every schema of the database) and the employee, so that
// servers on other schemas, and commits for other employees, never wait for
// each other. The schema-creation lock above uses the one-key form, whose
// keys PostgreSQL keeps apart from these.
constexpr auto EmployeeLockPg = R"(SELECT pg_advisory_xact_lock(
    '"CenterEmployeeCrossReference"'::regclass::oid::integer, ?::integer))";

// PostgreSQL takes a whole commit in a few statements over arrays of IDs
// rather than one round trip per center.
constexpr auto ActiveAmongPg = R"(SELECT "ID" FROM "Center" WHERE "Active" AND "ID" = ANY(?::integer[]) FOR SHARE)";
constexpr auto ActiveCountPg = R"(SELECT count(*) FROM
    (SELECT 1 FROM "Center" WHERE "Active" AND "ID" = ANY(?::integer[]) FOR SHARE) AS locked)";

constexpr auto AssignedAmongPg = R"(SELECT "CenterID" FROM "CenterEmployeeCrossReference"
    WHERE "EmployeeID" = ? AND "CenterID" = ANY(?::integer[]))";

constexpr auto InsertManyPg = R"(INSERT INTO "CenterEmployeeCrossReference" ("EmployeeID", "CenterID", "RecordLastUpdated")
    SELECT ?, unnest(?::integer[]), ? ON CONFLICT ("EmployeeID", "CenterID") DO NOTHING)";

constexpr auto DeleteManyPg = R"(DELETE FROM "CenterEmployeeCrossReference"
    WHERE "EmployeeID" = ? AND "CenterID" = ANY(?::integer[]))";

// An integer[] literal, "{1,2,3}".
QString arrayLiteral(const QList<qint32> &ids)
{
    QString text;
    text.reserve(ids.size() * 8 + 2);
    text += u'{';
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i)
            text += u',';
        text += QString::number(ids[i]);
    }
    return text + u'}';
}

constexpr auto UpsertCenter = R"(INSERT INTO "Center" ("ID", "Name", "Active") VALUES (?, ?, ?)
    ON CONFLICT ("ID") DO UPDATE SET "Name" = excluded."Name", "Active" = excluded."Active")";

// SQLite checks active centers in batches of this many IDs with one prepared
// statement (short batches are padded by repeating an ID), so a large commit
// costs a few queries rather than one per insert.
constexpr int ActiveCheckBatch = 256;

// SQLite: no row locks are needed, its writer holds the whole database
// already (BEGIN IMMEDIATE).
QString activeCheckSql()
{
    QString placeholders;
    for (int i = 0; i < ActiveCheckBatch; ++i)
        placeholders += (i ? QStringLiteral(",?") : QStringLiteral("?"));
    return QStringLiteral(R"(SELECT "ID" FROM "Center" WHERE "Active" AND "ID" IN ()") + placeholders + u')';
}

std::atomic<quint64> connectionCounter{0};

CenterStore::Error tooManyCenters()
{
    return {CenterStore::ErrorKind::Failed,
            QStringLiteral("more than %1 active centers: too many for one document").arg(VelmoraInternal::MaxCenters)};
}

struct PostgresAddress
{
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString database;
    QString schema;
    QString options;
};

bool parsePostgresAddress(const QString &address, std::chrono::seconds timeout, PostgresAddress *out, QString *error)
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

} // namespace

struct CenterStore::Connection
{
    QString name;
    QSqlDatabase db;
    bool postgres = false;
    // Prepared once per connection and reused by every request.
    std::optional<QSqlQuery> document;
    std::optional<QSqlQuery> insert;
    std::optional<QSqlQuery> remove;
    std::optional<QSqlQuery> activeCheck;
    std::optional<QSqlQuery> activeCount;
    std::optional<QSqlQuery> assignedAmong;
    std::optional<QSqlQuery> insertMany;
    std::optional<QSqlQuery> removeMany;
    std::optional<QSqlQuery> employeeLock;
    std::optional<QSqlQuery> versionAndAssigned;
    std::optional<QSqlQuery> catalogue;

    ~Connection()
    {
        versionAndAssigned.reset();
        catalogue.reset();
        employeeLock.reset();
        assignedAmong.reset();
        activeCount.reset();
        insertMany.reset();
        removeMany.reset();
        document.reset();
        insert.reset();
        remove.reset();
        activeCheck.reset();
        if (db.isValid())
            db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    // The statement in slot, prepared on first use; nullptr (slot left
    // empty) when it cannot be prepared.
    QSqlQuery *prepared(std::optional<QSqlQuery> &slot, const QString &sql, QSqlError *error)
    {
        if (!slot) {
            QSqlQuery query(db);
            // Forward-only spares SQLite's driver a copy of every row; Qt's
            // PostgreSQL driver instead fetches such a result one row per
            // message, which costs more than the whole result at once.
            query.setForwardOnly(!postgres);
            if (!query.prepare(sql)) {
                *error = query.lastError();
                return nullptr;
            }
            slot.emplace(std::move(query));
        }
        return &*slot;
    }
};

CenterStore::CenterStore(Settings settings) : m_settings(std::move(settings))
{
    if (!m_settings.catalogue)
        m_settings.catalogue = std::make_shared<CatalogueCache>();
}

CenterStore::~CenterStore() = default;

bool CenterStore::isPostgresAddress(const QString &database)
{
    return database.startsWith(u"postgresql://", Qt::CaseInsensitive)
        || database.startsWith(u"postgres://", Qt::CaseInsensitive);
}

bool CenterStore::isPostgres() const
{
    return isPostgresAddress(m_settings.database);
}

bool CenterStore::open(Error *error)
{
    if (m_connection && m_connection->db.isOpen())
        return true;
    m_connection.reset();

    auto connection = std::make_unique<Connection>();
    connection->name = QStringLiteral("velmora-store-%1").arg(++connectionCounter);
    connection->postgres = isPostgres();
    const QString driver = connection->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = {ErrorKind::Failed, QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver)};
        return false;
    }
    connection->db = QSqlDatabase::addDatabase(driver, connection->name);
    QString schema;
    if (connection->postgres) {
        PostgresAddress address;
        QString reason;
        if (!parsePostgresAddress(m_settings.database, m_settings.timeout, &address, &reason)) {
            *error = {ErrorKind::Failed, reason};
            return false;
        }
        connection->db.setHostName(address.host);
        connection->db.setPort(address.port);
        connection->db.setUserName(address.user);
        connection->db.setPassword(address.password);
        connection->db.setDatabaseName(address.database);
        connection->db.setConnectOptions(address.options);
        schema = address.schema;
    } else {
        if (m_settings.database.isEmpty()) {
            *error = {ErrorKind::Failed, QStringLiteral("no database given")};
            return false;
        }
        // SQLite creates the file but not its directory, and says only
        // "out of memory" when that is missing.
        const QDir dir = QFileInfo(m_settings.database).absoluteDir();
        if (!dir.exists()) {
            *error = {ErrorKind::Failed, QStringLiteral("cannot create the database %1: the directory %2 does not "
                                                        "exist (create it first)")
                                             .arg(m_settings.database, QDir::toNativeSeparators(dir.path()))};
            return false;
        }
        connection->db.setDatabaseName(m_settings.database);
        connection->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_settings.busyTimeoutMs));
    }
    if (!connection->db.open()) {
        *error = {ErrorKind::Unavailable, QStringLiteral("cannot open the database %1: %2")
                                              .arg(VelmoraInternal::maskedAddress(m_settings.database),
                                                   connection->db.lastError().text())};
        return false;
    }

    QStringList setup;
    if (connection->postgres) {
        // Notices ("already exists, skipping") are not worth a log line.
        setup << QStringLiteral("SET client_min_messages TO WARNING") << QStringLiteral("SET TIME ZONE 'UTC'");
        // No statement, lock wait or forgotten transaction of ours outlasts
        // the time-out (a transaction with a deadline shortens the first
        // two, see begin()).
        const auto ms = std::chrono::milliseconds(m_settings.timeout).count();
        for (const char *setting : {"lock_timeout", "statement_timeout", "idle_in_transaction_session_timeout"})
            setup << QStringLiteral("SET %1 = %2").arg(QLatin1String(setting)).arg(ms);
        if (!schema.isEmpty()) {
            setup << schemaCreationLock("pg_advisory_lock")
                  << QStringLiteral(R"(CREATE SCHEMA IF NOT EXISTS "%1")").arg(schema)
                  << schemaCreationLock("pg_advisory_unlock")
                  << QStringLiteral(R"(SET search_path TO "%1")").arg(schema);
        }
    } else {
        // WAL lets readers go on while one writer commits. FULL syncs the log
        // at every commit, so that a commit answered as saved survives a
        // power loss; NORMAL syncs at checkpoints only, which survives a
        // crash of the program but not of the machine.
        setup << QStringLiteral("PRAGMA journal_mode=WAL")
              << (m_settings.syncEveryCommit ? QStringLiteral("PRAGMA synchronous=FULL")
                                             : QStringLiteral("PRAGMA synchronous=NORMAL"))
              << QStringLiteral("PRAGMA foreign_keys=ON");
    }
    // Connections that open a new SQLite file at once can find it busy while
    // another one turns on WAL, and SQLite does not wait for that by itself:
    // such a step is tried again within the busy time-out.
    const QDeadlineTimer deadline(m_settings.busyTimeoutMs);
    for (const QString &sql : std::as_const(setup)) {
        QSqlQuery query(connection->db);
        while (!query.exec(sql)) {
            *error = failure(query.lastError(), QStringLiteral("setting up the connection"));
            if (connection->postgres || error->kind != ErrorKind::Unavailable || deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
    }
    m_connection = std::move(connection);
    return true;
}

void CenterStore::close()
{
    m_connection.reset();
}

CenterStore::Error CenterStore::failure(const QSqlError &sqlError, const QString &what) const
{
    const QString text = QStringLiteral("database error while %1: %2").arg(what, sqlError.text());
    const QString code = sqlError.nativeErrorCode();
    if (isPostgres()) {
        // Connection exceptions (08), operator intervention such as a
        // shutdown (57P), insufficient resources (53), our own time-outs
        // (a lock wait: 55P03, a statement: 57014, an idle transaction:
        // 25P03) and losing to another transaction (40001, 40P01) pass with
        // time.
        static const QRegularExpression passing(QStringLiteral("^(08|57P|53|55P03|57014|25P03|40001|40P01)"));
        if (sqlError.type() == QSqlError::ConnectionError || passing.match(code).hasMatch())
            return {ErrorKind::Unavailable, text};
        return {ErrorKind::Failed, text};
    }
    bool isNumber = false;
    const int primary = code.toInt(&isNumber) & 0xff;
    constexpr int SqliteBusy = 5;
    constexpr int SqliteLocked = 6;
    if (isNumber && (primary == SqliteBusy || primary == SqliteLocked))
        return {ErrorKind::Unavailable, QStringLiteral("the database is busy with another writer; try again")};
    return {ErrorKind::Failed, text};
}

bool CenterStore::connectionLost()
{
    if (!m_connection || !m_connection->postgres)
        return false;
    QSqlQuery probe(m_connection->db);
    return !probe.exec(QStringLiteral("SELECT 1"));
}

template<typename Work>
bool CenterStore::withConnection(Error *error, Work work)
{
    // A PostgreSQL server that restarted leaves a connection that looks open
    // but fails; each operation is one transaction, so running it again on a
    // fresh connection is safe.
    for (int attempt = 0;; ++attempt) {
        if (!open(error))
            return false;
        if (work())
            return true;
        // After a lost answer to COMMIT the work may have been applied: the
        // caller says so instead of running it again.
        if (error->kind == ErrorKind::OutcomeUnknown)
            close();
        if (error->kind == ErrorKind::Refused || error->kind == ErrorKind::OutcomeUnknown || !connectionLost())
            return false;
        close();
        // Lost again on a fresh connection: the database is not there for
        // now, whatever the driver made of the broken connection.
        if (attempt > 0) {
            error->kind = ErrorKind::Unavailable;
            return false;
        }
    }
}

bool CenterStore::begin(Error *error)
{
    QString sql = m_connection->postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    if (m_deadline != TimePoint::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *error = {ErrorKind::Unavailable, QStringLiteral("the request's time for the database had passed before "
                                                             "its transaction began")};
            return false;
        }
        // In the same round trip as BEGIN; both end with the transaction.
        if (m_connection->postgres && left < m_settings.timeout)
            sql += QStringLiteral("; SET LOCAL lock_timeout = %1; SET LOCAL statement_timeout = %1").arg(left.count());
    }
    QSqlQuery query(m_connection->db);
    // IMMEDIATE takes SQLite's write lock up front, so a busy database is
    // waited for here (up to the busy time-out) instead of failing midway.
    if (!query.exec(sql)) {
        *error = failure(query.lastError(), QStringLiteral("starting a transaction"));
        return false;
    }
    return true;
}

bool CenterStore::commit(Error *error)
{
    QSqlQuery query(m_connection->db);
    const QSqlError sqlError = m_settings.commitForTests ? m_settings.commitForTests(m_connection->db)
        : query.exec(QStringLiteral("COMMIT"))          ? QSqlError()
                                                        : query.lastError();
    if (!sqlError.isValid())
        return true;
    *error = failure(sqlError, QStringLiteral("committing"));
    // Only a refusal that PostgreSQL raises before it writes the commit
    // record proves the transaction rolled back: a deferred constraint or
    // trigger failing (classes 22, 23, 42, 44, P0), a serialization failure
    // or deadlock (40), an invalid transaction state (25), a lock or
    // statement time-out (55, 57014). Anything else (no answer, a shutdown,
    // an internal error such as XX000, an I/O or resource failure) may come
    // after it: COMMIT may have been applied. SQLite's busy writer leaves
    // the transaction open, to be rolled back here.
    static const QRegularExpression beforeCommitRecord(QStringLiteral("^(22|23|25|40|42|44|55|57014|P0)"));
    const bool refused = isPostgres()
        ? sqlError.type() != QSqlError::ConnectionError && beforeCommitRecord.match(sqlError.nativeErrorCode()).hasMatch()
        : error->kind == ErrorKind::Unavailable;
    if (!refused)
        *error = {ErrorKind::OutcomeUnknown,
                  QStringLiteral("COMMIT got no clear answer, the change may or may not be stored: %1").arg(sqlError.text())};
    rollback();
    return false;
}

bool CenterStore::allInsertsActive(const CommitRequest &request, const QSet<qint32> &active, Error *error)
{
    for (const CommitRequest::Entry &entry : request.entries()) {
        const auto *ins = std::get_if<InsertStatement>(&entry.statement);
        if (ins && !active.contains(ins->center)) {
            rollback();
            *error = {ErrorKind::Refused,
                      QStringLiteral("SQL field %1: center %2 is not an active center").arg(entry.field).arg(ins->center)};
            return false;
        }
    }
    return true;
}

bool CenterStore::abandon(QSqlQuery &query, const QString &what, Error *error)
{
    *error = failure(query.lastError(), what);
    query.finish();
    rollback();
    return false;
}

void CenterStore::rollback()
{
    QSqlQuery query(m_connection->db);
    query.exec(QStringLiteral("ROLLBACK"));
}

bool CenterStore::ensureSchema(Error *error)
{
    return withConnection(error, [&] {
        if (!begin(error))
            return false;
        QStringList statements;
        if (m_connection->postgres)
            statements << schemaCreationLock("pg_advisory_xact_lock");
        for (const char *sql : {CreateCenterTable, CreateCrossReferenceTable, CreateCenterIndex,
                                m_connection->postgres ? CreateVersionTablePg : CreateVersionTable, InsertVersionRow})
            statements << QString::fromLatin1(sql);
        if (m_connection->postgres)
            statements << QString::fromLatin1(CreateVersionTriggerPg);
        else
            statements << versionTriggersSqlite();
        for (const QString &sql : std::as_const(statements)) {
            QSqlQuery query(m_connection->db);
            if (!query.exec(sql)) {
                *error = failure(query.lastError(), QStringLiteral("creating the tables"));
                rollback();
                return false;
            }
        }
        return commit(error);
    });
}

bool CenterStore::centerCount(int *count, Error *error)
{
    return withConnection(error, [&] {
        QSqlQuery query(m_connection->db);
        if (!query.exec(QStringLiteral(R"(SELECT COUNT(*) FROM "Center")")) || !query.next()) {
            *error = failure(query.lastError(), QStringLiteral("counting the centers"));
            return false;
        }
        *count = query.value(0).toInt();
        return true;
    });
}

bool CenterStore::putCenters(const QList<Center> &centers, Error *error)
{
    return withConnection(error, [&] {
        if (!begin(error))
            return false;
        QSqlQuery query(m_connection->db);
        if (!query.prepare(QString::fromLatin1(UpsertCenter))) {
            *error = failure(query.lastError(), QStringLiteral("preparing to store centers"));
            rollback();
            return false;
        }
        for (const Center &center : centers) {
            query.bindValue(0, center.id);
            query.bindValue(1, center.name);
            query.bindValue(2, center.active);
            if (!query.exec()) {
                *error = failure(query.lastError(), QStringLiteral("storing center %1").arg(center.id));
                rollback();
                return false;
            }
        }
        return commit(error);
    });
}

bool CenterStore::seedSample(Error *error)
{
    return withConnection(error, [&] {
        if (!begin(error))
            return false;
        auto fail = [&](const QSqlQuery &query, const QString &what) {
            *error = failure(query.lastError(), what);
            rollback();
            return false;
        };
        QSqlQuery count(m_connection->db);
        if (!count.exec(QStringLiteral(R"(SELECT COUNT(*) FROM "Center")")) || !count.next())
            return fail(count, QStringLiteral("counting the centers"));
        if (const int existing = count.value(0).toInt(); existing > 0) {
            count.finish();
            rollback();
            *error = {ErrorKind::Refused,
                      QStringLiteral("the database already holds %1 centers; only an empty database is seeded")
                          .arg(existing)};
            return false;
        }
        count.finish();

        QSqlQuery center(m_connection->db);
        if (!center.prepare(QString::fromLatin1(UpsertCenter)))
            return fail(center, QStringLiteral("preparing the sample centers"));
        for (const Center &c : SampleData::centers()) {
            center.bindValue(0, c.id);
            center.bindValue(1, c.name);
            center.bindValue(2, c.active);
            if (!center.exec())
                return fail(center, QStringLiteral("storing sample center %1").arg(c.id));
        }
        QSqlQuery assign(m_connection->db);
        if (!assign.prepare(QString::fromLatin1(InsertAssignment)))
            return fail(assign, QStringLiteral("preparing the sample assignments"));
        const QDateTime stamp = QDateTime::currentDateTimeUtc();
        for (const auto &[employee, centerId] : SampleData::assignments()) {
            assign.bindValue(0, employee);
            assign.bindValue(1, centerId);
            assign.bindValue(2, stamp);
            if (!assign.exec())
                return fail(assign, QStringLiteral("storing a sample assignment"));
        }
        return commit(error);
    });
}

bool CenterStore::centerLists(qint32 employee, CenterLists *lists, Error *error)
{
    return withConnection(error, [&] { return centerListsOnce(employee, lists, error); });
}

bool CenterStore::centerListsOnce(qint32 employee, CenterLists *lists, Error *error)
{
    QSqlError prepareError;
    QSqlQuery *prepared = m_connection->prepared(m_connection->document, QString::fromLatin1(SelectDocument),
                                                 &prepareError);
    if (!prepared) {
        *error = failure(prepareError, QStringLiteral("preparing the center document"));
        return false;
    }
    QSqlQuery &query = *prepared;
    query.bindValue(0, employee);
    if (!query.exec()) {
        *error = failure(query.lastError(), QStringLiteral("reading the centers"));
        query.finish();
        return false;
    }
    CenterLists result;
    int total = 0;
    while (query.next()) {
        if (++total > VelmoraInternal::MaxCenters) {
            query.finish();
            *error = tooManyCenters();
            return false;
        }
        Center center{query.value(0).toInt(), query.value(1).toString(), true};
        (query.value(2).toBool() ? result.selected : result.nonSelected).append(std::move(center));
    }
    const QSqlError readError = query.lastError();
    query.finish();
    if (readError.isValid()) {
        *error = failure(readError, QStringLiteral("reading the centers"));
        return false;
    }
    *lists = std::move(result);
    return true;
}

bool CenterStore::document(qint32 employee, std::shared_ptr<const CenterCatalogue> *catalogue, QList<qint32> *assigned,
                           Error *error)
{
    return withConnection(error, [&] { return documentOnce(employee, catalogue, assigned, error); });
}

bool CenterStore::documentOnce(qint32 employee, std::shared_ptr<const CenterCatalogue> *catalogue,
                               QList<qint32> *assigned, Error *error)
{
    std::optional<qint64> version;
    if (!catalogueVersion(employee, &version, assigned, error))
        return false;
    if (version && (*catalogue = m_settings.catalogue->find(*version)))
        return true;
    // The centers changed since the kept catalogue was read, or none is kept:
    // they are read with the count and the assignments in one snapshot, so
    // that the catalogue is the one of its count.
    QSqlQuery begin(m_connection->db);
    if (!begin.exec(m_connection->postgres ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                                           : QStringLiteral("BEGIN"))) {
        *error = failure(begin.lastError(), QStringLiteral("starting a transaction"));
        return false;
    }
    bool read = catalogueVersion(employee, &version, assigned, error);
    if (read) {
        *catalogue = m_settings.catalogue->obtain(version, [&] { return readCatalogue(version, error); });
        read = *catalogue != nullptr;
    }
    rollback();
    return read;
}

bool CenterStore::catalogueVersion(qint32 employee, std::optional<qint64> *version, QList<qint32> *assigned,
                                   Error *error)
{
    QSqlError prepareError;
    QSqlQuery *query = m_connection->prepared(m_connection->versionAndAssigned,
                                              QString::fromLatin1(SelectVersionAndAssigned), &prepareError);
    if (!query) {
        *error = failure(prepareError, QStringLiteral("preparing the center document"));
        return false;
    }
    query->bindValue(0, employee);
    if (!query->exec()) {
        *error = failure(query->lastError(), QStringLiteral("reading the assignments"));
        query->finish();
        return false;
    }
    version->reset();
    assigned->clear();
    while (query->next()) {
        if (!query->isNull(0))
            *version = query->value(0).toLongLong();
        if (!query->isNull(1))
            assigned->append(query->value(1).toInt());
    }
    const QSqlError readError = query->lastError();
    query->finish();
    if (readError.isValid()) {
        *error = failure(readError, QStringLiteral("reading the assignments"));
        return false;
    }
    return true;
}

std::shared_ptr<const CenterCatalogue> CenterStore::readCatalogue(std::optional<qint64> version, Error *error)
{
    QSqlError prepareError;
    QSqlQuery *query = m_connection->prepared(m_connection->catalogue, QString::fromLatin1(SelectCatalogue),
                                              &prepareError);
    if (!query) {
        *error = failure(prepareError, QStringLiteral("preparing the center document"));
        return nullptr;
    }
    if (!query->exec()) {
        *error = failure(query->lastError(), QStringLiteral("reading the centers"));
        query->finish();
        return nullptr;
    }
    QList<Center> centers;
    while (query->next()) {
        if (centers.size() == VelmoraInternal::MaxCenters) {
            query->finish();
            *error = tooManyCenters();
            return nullptr;
        }
        centers.append({query->value(0).toInt(), query->value(1).toString(), true});
    }
    const QSqlError readError = query->lastError();
    query->finish();
    if (readError.isValid()) {
        *error = failure(readError, QStringLiteral("reading the centers"));
        return nullptr;
    }
    return std::make_shared<const CenterCatalogue>(version.value_or(-1), centers);
}

bool CenterStore::assignedCenters(qint32 employee, QList<qint32> *centers, Error *error)
{
    return withConnection(error, [&] {
        QSqlQuery query(m_connection->db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral(R"(SELECT "CenterID" FROM "CenterEmployeeCrossReference"
                                        WHERE "EmployeeID" = ? ORDER BY "CenterID")"));
        query.bindValue(0, employee);
        if (!query.exec()) {
            *error = failure(query.lastError(), QStringLiteral("reading the assignments"));
            return false;
        }
        centers->clear();
        while (query.next())
            centers->append(query.value(0).toInt());
        return true;
    });
}

bool CenterStore::apply(const CommitRequest &request, Outcome *outcome, Error *error)
{
    return withConnection(error, [&] {
        return m_connection->postgres ? applyBatched(request, outcome, error) : applyOnce(request, outcome, error);
    });
}

bool CenterStore::applyBatched(const CommitRequest &request, Outcome *outcome, Error *error)
{
    Connection &c = *m_connection;
    QSqlError prepareError;
    QSqlQuery *queries[6] = {};
    const std::pair<std::optional<QSqlQuery> *, const char *> statements[6] = {
        {&c.employeeLock, EmployeeLockPg}, {&c.activeCount, ActiveCountPg}, {&c.activeCheck, ActiveAmongPg},
        {&c.assignedAmong, AssignedAmongPg}, {&c.insertMany, InsertManyPg}, {&c.removeMany, DeleteManyPg}};
    for (int i = 0; i < 6; ++i) {
        queries[i] = c.prepared(*statements[i].first, QString::fromLatin1(statements[i].second), &prepareError);
        if (!queries[i]) {
            *error = failure(prepareError, QStringLiteral("preparing a statement"));
            return false;
        }
    }
    auto [employeeLock, activeCount, activeAmong, assignedAmong, insertMany, removeMany] = queries;

    // The centers to insert (each once) and every center the request names.
    QList<qint32> wanted;
    QList<qint32> named;
    {
        QSet<qint32> seenWanted;
        QSet<qint32> seenNamed;
        auto note = [](QSet<qint32> &seen, QList<qint32> &list, qint32 id) {
            if (!seen.contains(id)) {
                seen.insert(id);
                list.append(id);
            }
        };
        for (const CommitRequest::Entry &entry : request.entries()) {
            if (const auto *ins = std::get_if<InsertStatement>(&entry.statement)) {
                note(seenWanted, wanted, ins->center);
                note(seenNamed, named, ins->center);
            } else {
                for (qint32 center : std::get<DeleteStatement>(entry.statement).centers)
                    note(seenNamed, named, center);
            }
        }
    }

    if (!begin(error))
        return false;
    auto fail = [&](QSqlQuery &query, const QString &what) { return abandon(query, what, error); };
    auto ids = [](QSqlQuery &query) {
        QSet<qint32> result;
        while (query.next())
            result.insert(query.value(0).toInt());
        query.finish();
        return result;
    };

    employeeLock->bindValue(0, request.employee());
    if (!employeeLock->exec())
        return fail(*employeeLock, QStringLiteral("waiting for the employee's other commits"));
    employeeLock->finish();

    // Every center to be inserted must be active; the rows stay locked
    // until the commit, so none is switched off meanwhile. Counting them
    // is enough when all are; only a refusal needs to know which are not.
    if (!wanted.isEmpty()) {
        const QString wantedIds = arrayLiteral(wanted);
        activeCount->bindValue(0, wantedIds);
        if (!activeCount->exec() || !activeCount->next())
            return fail(*activeCount, QStringLiteral("checking the centers"));
        const bool allActive = activeCount->value(0).toLongLong() == wanted.size();
        activeCount->finish();
        if (!allActive) {
            activeAmong->bindValue(0, wantedIds);
            if (!activeAmong->exec())
                return fail(*activeAmong, QStringLiteral("checking the centers"));
            if (!allInsertsActive(request, ids(*activeAmong), error))
                return false;
        }
    }

    // The employee's assignments among the named centers, which no other
    // commit changes until ours ends (the lock); the statements are played
    // over them in order for the counts that running them one by one gives.
    assignedAmong->bindValue(0, request.employee());
    assignedAmong->bindValue(1, arrayLiteral(named));
    if (!assignedAmong->exec())
        return fail(*assignedAmong, QStringLiteral("reading the assignments"));
    const QSet<qint32> before = ids(*assignedAmong);
    QSet<qint32> now = before;
    Outcome result;
    for (const CommitRequest::Entry &entry : request.entries()) {
        if (const auto *ins = std::get_if<InsertStatement>(&entry.statement)) {
            if (!now.contains(ins->center)) {
                now.insert(ins->center);
                ++result.added;
            }
        } else {
            for (qint32 center : std::get<DeleteStatement>(entry.statement).centers)
                result.removed += now.remove(center) ? 1 : 0;
        }
    }
    // Each named center ends as the last statement naming it leaves it;
    // that end state is written whatever was read, so a row that changed
    // behind the lock's back (a hand-made edit) cannot make it wrong.
    QList<qint32> toInsert;
    QList<qint32> toRemove;
    for (qint32 center : std::as_const(named))
        (now.contains(center) ? toInsert : toRemove).append(center);
    if (!toInsert.isEmpty()) {
        insertMany->bindValue(0, request.employee());
        insertMany->bindValue(1, arrayLiteral(toInsert));
        insertMany->bindValue(2, QDateTime::currentDateTimeUtc());
        if (!insertMany->exec())
            return fail(*insertMany, QStringLiteral("adding %1 centers").arg(toInsert.size()));
        insertMany->finish();
    }
    if (!toRemove.isEmpty()) {
        removeMany->bindValue(0, request.employee());
        removeMany->bindValue(1, arrayLiteral(toRemove));
        if (!removeMany->exec())
            return fail(*removeMany, QStringLiteral("removing %1 centers").arg(toRemove.size()));
        removeMany->finish();
    }
    if (!commit(error))
        return false;
    *outcome = result;
    return true;
}

bool CenterStore::applyOnce(const CommitRequest &request, Outcome *outcome, Error *error)
{
    Connection &c = *m_connection;
    QSqlError prepareError;
    auto prepare = [&](std::optional<QSqlQuery> &slot, const QString &sql) -> QSqlQuery * {
        QSqlQuery *query = c.prepared(slot, sql, &prepareError);
        if (!query)
            *error = failure(prepareError, QStringLiteral("preparing a statement"));
        return query;
    };
    QSqlQuery *insert = prepare(c.insert, QString::fromLatin1(InsertAssignment));
    QSqlQuery *remove = insert ? prepare(c.remove, QString::fromLatin1(DeleteAssignment)) : nullptr;
    QSqlQuery *activeCheck = remove ? prepare(c.activeCheck, activeCheckSql()) : nullptr;
    if (!activeCheck)
        return false;

    if (!begin(error))
        return false;
    auto fail = [&](QSqlQuery &query, const QString &what) { return abandon(query, what, error); };

    // Every center to be inserted must be active, checked in batches.
    QList<qint32> wanted;
    {
        QSet<qint32> seen;
        for (const CommitRequest::Entry &entry : request.entries()) {
            if (const auto *ins = std::get_if<InsertStatement>(&entry.statement); ins && !seen.contains(ins->center)) {
                seen.insert(ins->center);
                wanted.append(ins->center);
            }
        }
    }
    QSet<qint32> active;
    for (qsizetype first = 0; first < wanted.size(); first += ActiveCheckBatch) {
        for (int i = 0; i < ActiveCheckBatch; ++i) {
            const qsizetype index = std::min(first + i, wanted.size() - 1);
            activeCheck->bindValue(i, wanted[index]);
        }
        if (!activeCheck->exec())
            return fail(*activeCheck, QStringLiteral("checking the centers"));
        while (activeCheck->next())
            active.insert(activeCheck->value(0).toInt());
        activeCheck->finish();
    }
    if (!allInsertsActive(request, active, error))
        return false;

    Outcome result;
    const QDateTime stamp = QDateTime::currentDateTimeUtc();
    for (const CommitRequest::Entry &entry : request.entries()) {
        if (const auto *ins = std::get_if<InsertStatement>(&entry.statement)) {
            insert->bindValue(0, ins->employee);
            insert->bindValue(1, ins->center);
            insert->bindValue(2, stamp);
            if (!insert->exec())
                return fail(*insert, QStringLiteral("adding center %1 (SQL field %2)").arg(ins->center).arg(entry.field));
            result.added += insert->numRowsAffected() > 0 ? 1 : 0;
        } else {
            // Each center once: a list that names one many times must not
            // hold the write lock for each repetition.
            const auto &del = std::get<DeleteStatement>(entry.statement);
            QSet<qint32> removed;
            for (qint32 center : del.centers) {
                if (removed.contains(center))
                    continue;
                removed.insert(center);
                remove->bindValue(0, del.employee);
                remove->bindValue(1, center);
                if (!remove->exec())
                    return fail(*remove, QStringLiteral("removing center %1 (SQL field %2)").arg(center).arg(entry.field));
                result.removed += remove->numRowsAffected() > 0 ? 1 : 0;
            }
        }
    }
    insert->finish();
    remove->finish();
    if (!commit(error))
        return false;
    *outcome = result;
    return true;
}

} // namespace VelmoraServerCore
