// The server's database: the centers and the table
// CenterEmployeeCrossReference, reached through QtSql on SQLite (a file
// path) or PostgreSQL (a postgresql:// URL) with the same schema and the
// same behaviour on both.
//
// One CenterStore is one database connection and must be used by the thread
// that opened it only; a server keeps one per worker thread.
#pragma once

#include "commitrequest.h"

#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

namespace VelmoraServerCore {

class CatalogueCache;
class CenterCatalogue;

struct Center
{
    qint32 id = 0;
    QString name;
    bool active = true;
};

// The two lists of the center document for one employee: active centers
// only, each list in ascending ID order.
struct CenterLists
{
    QList<Center> nonSelected;
    QList<Center> selected;
};

class CenterStore
{
public:
    struct Settings
    {
        // A file path for SQLite (created on first use), or
        // postgresql://user:password@host:port/dbname[?schema=NAME&...]
        // for PostgreSQL. Query items other than "schema" are passed to
        // libpq as connection options (sslmode=require, connect_timeout=5).
        QString database;
        // How long a writer waits for a SQLite database that another writer
        // holds before the request fails as unavailable.
        int busyTimeoutMs = 5000;
        // SQLite: false syncs the write-ahead log to disk at checkpoints only
        // (synchronous=NORMAL): faster small commits, but a commit already
        // reported as saved can be lost when the machine loses power.
        bool syncEveryCommit = true;
        // PostgreSQL: how long a statement may run or wait for a lock, and
        // a session of ours may sit idle in a transaction, before the
        // database gives up on it; also how long the connection may stay
        // silent before it counts as broken (TCP keepalives and
        // tcp_user_timeout, unless the address sets them).
        std::chrono::seconds timeout{5};
        // For tests only: sends COMMIT on the connection in place of the
        // store, so that a test can lose its reply; returns the error (none
        // when COMMIT succeeded).
        std::function<QSqlError(QSqlDatabase &db)> commitForTests = {};
        // Where the catalogue of active centers is kept between requests;
        // stores that share one (a server's workers) read the centers once
        // per change. Empty: the store keeps one of its own.
        std::shared_ptr<CatalogueCache> catalogue = {};
    };

    enum class ErrorKind {
        None,
        Refused,     // the request names something the database does not allow (a 409)
        Unavailable, // the database cannot be reached or is busy; nothing was changed (a 503)
        Failed,      // anything else before COMMIT; nothing was changed (a 500)
        // COMMIT was sent but its answer never came (the connection broke):
        // the change may or may not be stored. Sending the same statements
        // again is safe, reloading shows which (a 503).
        OutcomeUnknown,
    };

    struct Error
    {
        ErrorKind kind = ErrorKind::None;
        QString message;
    };

    struct Outcome
    {
        int added = 0;
        int removed = 0;
    };

    explicit CenterStore(Settings settings);
    ~CenterStore();
    CenterStore(const CenterStore &) = delete;
    CenterStore &operator=(const CenterStore &) = delete;

    static bool isPostgresAddress(const QString &database);

    // Opens the connection if it is not open. Every operation below calls it
    // itself, and reopens a connection that was lost (a restarted
    // PostgreSQL) once before it gives up.
    bool open(Error *error);
    void close();
    bool isPostgres() const;

    // Creates the tables (and the PostgreSQL schema named in the address)
    // when they do not exist yet.
    bool ensureSchema(Error *error);

    bool centerCount(int *count, Error *error);
    // Adds or replaces centers, in one transaction.
    bool putCenters(const QList<Center> &centers, Error *error);
    // Fills an empty database with the sample data of SampleData; refuses a
    // database that already holds centers.
    bool seedSample(Error *error);

    bool centerLists(qint32 employee, CenterLists *lists, Error *error);
    // What the employee's document is made of, read in one snapshot of the
    // database: the catalogue of the active centers and the IDs of every
    // center assigned to the employee, ascending. The centers are read only
    // when the database's count of changes to the table "Center" differs
    // from the catalogue kept; the assignments always.
    bool document(qint32 employee, std::shared_ptr<const CenterCatalogue> *catalogue, QList<qint32> *assigned,
                  Error *error);
    // The IDs of every center assigned to the employee, active or not,
    // ascending.
    bool assignedCenters(qint32 employee, QList<qint32> *centers, Error *error);

    // Applies every statement of the request in order, in one transaction:
    // either all of them take effect or none does. Commits for one employee
    // take turns (on PostgreSQL under an advisory lock on the employee), so
    // any two leave what one after the other would. Inserting an existing
    // assignment and deleting a missing one change nothing. Inserting a
    // center that is not active (or does not exist) refuses the whole
    // request.
    bool apply(const CommitRequest &request, Outcome *outcome, Error *error);

    // The time by which the current request's work must be done: a
    // transaction that would begin later fails as Unavailable without
    // reaching the database, and on PostgreSQL one that begins before it
    // waits for locks and statements only until then. The default,
    // TimePoint::max(), leaves each statement its Settings::timeout.
    using TimePoint = std::chrono::steady_clock::time_point;
    void setDeadline(TimePoint deadline) { m_deadline = deadline; }

private:
    struct Connection;
    template<typename Work>
    bool withConnection(Error *error, Work work);
    bool applyOnce(const CommitRequest &request, Outcome *outcome, Error *error);
    bool applyBatched(const CommitRequest &request, Outcome *outcome, Error *error);
    bool centerListsOnce(qint32 employee, CenterLists *lists, Error *error);
    bool documentOnce(qint32 employee, std::shared_ptr<const CenterCatalogue> *catalogue, QList<qint32> *assigned,
                      Error *error);
    // The count of changes to "Center" (none when its row is missing) and
    // the employee's assignments, in one statement and so one snapshot.
    bool catalogueVersion(qint32 employee, std::optional<qint64> *version, QList<qint32> *assigned, Error *error);
    std::shared_ptr<const CenterCatalogue> readCatalogue(std::optional<qint64> version, Error *error);
    bool begin(Error *error);
    bool commit(Error *error);
    void rollback();
    // Records why query failed, ends it and rolls the transaction back; false.
    bool abandon(QSqlQuery &query, const QString &what, Error *error);
    // False, with the transaction rolled back and the refusal in *error, when
    // an insert of the request names a center outside active.
    bool allInsertsActive(const CommitRequest &request, const QSet<qint32> &active, Error *error);
    Error failure(const QSqlError &sqlError, const QString &what) const;
    bool connectionLost();

    Settings m_settings;
    std::unique_ptr<Connection> m_connection;
    TimePoint m_deadline = TimePoint::max();
};

} // namespace VelmoraServerCore
