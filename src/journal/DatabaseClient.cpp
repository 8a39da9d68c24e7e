// libpq's calls as the production line's database makes them
// (ProductionLineDatabase.cpp), the client library itself loaded at the first
// of them: a run whose journal and numbers are no database never loads it,
// nor the Kerberos, LDAP and TLS libraries it brings. A library that cannot
// be loaded makes every URI unreadable, with the loader's reason, so each
// command that names a database refuses it at the start.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Defined here for this program alone: never in place of the library's own
// for the library itself or for anyone else in the process.
#pragma GCC visibility push(hidden)
#include <libpq-fe.h>

namespace {

// libpq's soname, the same since PostgreSQL 8.0 (Debian's libpq5).
constexpr char kClientLibrary[] = "libpq.so.5";

struct TClient {
    void *library = nullptr;
    std::string why;
    TClient() {
        library = dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            why = std::string("the database client cannot be loaded: ") + dlerror();
    }
};

const TClient &Client() {
    static const TClient client;
    return client;
}

void *Symbol(const char *name) { return Client().library ? dlsym(Client().library, name) : nullptr; }

}  // namespace

// Each call goes to the library's own; without the library, it does nothing
// and gives `otherwise`.
#define UPLOAD_LIBPQ_CALL(type, name, params, args, otherwise)                         \
    extern "C" type name params {                                                      \
        static const auto real = reinterpret_cast<decltype(&name)>(Symbol(#name));     \
        return real ? real args : otherwise;                                           \
    }

UPLOAD_LIBPQ_CALL(PQconninfoOption *, PQconninfoParse, (const char *conninfo, char **errmsg), (conninfo, errmsg),
                  (errmsg ? *errmsg = strdup(Client().why.c_str()) : nullptr, nullptr))
UPLOAD_LIBPQ_CALL(void, PQconninfoFree, (PQconninfoOption * options), (options), void())
// What the fallback PQconninfoParse gives is the C library's to free.
UPLOAD_LIBPQ_CALL(void, PQfreemem, (void *ptr), (ptr), std::free(ptr))
UPLOAD_LIBPQ_CALL(PGconn *, PQconnectStartParams,
                  (const char *const *keywords, const char *const *values, int expand_dbname),
                  (keywords, values, expand_dbname), nullptr)
UPLOAD_LIBPQ_CALL(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn), PGRES_POLLING_FAILED)
UPLOAD_LIBPQ_CALL(ConnStatusType, PQstatus, (const PGconn *conn), (conn), CONNECTION_BAD)
UPLOAD_LIBPQ_CALL(PGTransactionStatusType, PQtransactionStatus, (const PGconn *conn), (conn), PQTRANS_UNKNOWN)
UPLOAD_LIBPQ_CALL(char *, PQerrorMessage, (const PGconn *conn), (conn), const_cast<char *>(Client().why.c_str()))
UPLOAD_LIBPQ_CALL(int, PQsocket, (const PGconn *conn), (conn), -1)
UPLOAD_LIBPQ_CALL(PGVerbosity, PQsetErrorVerbosity, (PGconn * conn, PGVerbosity verbosity), (conn, verbosity),
                  verbosity)
UPLOAD_LIBPQ_CALL(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void *arg),
                  (conn, proc, arg), nullptr)
UPLOAD_LIBPQ_CALL(void, PQfinish, (PGconn * conn), (conn), void())
UPLOAD_LIBPQ_CALL(PGcancel *, PQgetCancel, (PGconn * conn), (conn), nullptr)
UPLOAD_LIBPQ_CALL(int, PQcancel, (PGcancel * cancel, char *errbuf, int errbufsize), (cancel, errbuf, errbufsize), 0)
UPLOAD_LIBPQ_CALL(void, PQfreeCancel, (PGcancel * cancel), (cancel), void())
UPLOAD_LIBPQ_CALL(int, PQsendQueryParams,
                  (PGconn * conn, const char *command, int nParams, const Oid *paramTypes,
                   const char *const *paramValues, const int *paramLengths, const int *paramFormats,
                   int resultFormat),
                  (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
UPLOAD_LIBPQ_CALL(int, PQflush, (PGconn * conn), (conn), -1)
UPLOAD_LIBPQ_CALL(int, PQconsumeInput, (PGconn * conn), (conn), 0)
UPLOAD_LIBPQ_CALL(int, PQisBusy, (PGconn * conn), (conn), 0)
UPLOAD_LIBPQ_CALL(PGresult *, PQgetResult, (PGconn * conn), (conn), nullptr)
UPLOAD_LIBPQ_CALL(void, PQclear, (PGresult * res), (res), void())
UPLOAD_LIBPQ_CALL(ExecStatusType, PQresultStatus, (const PGresult *res), (res), PGRES_FATAL_ERROR)
UPLOAD_LIBPQ_CALL(char *, PQresultErrorField, (const PGresult *res, int fieldcode), (res, fieldcode), nullptr)
UPLOAD_LIBPQ_CALL(int, PQntuples, (const PGresult *res), (res), 0)
UPLOAD_LIBPQ_CALL(int, PQnfields, (const PGresult *res), (res), 0)
UPLOAD_LIBPQ_CALL(char *, PQgetvalue, (const PGresult *res, int tup_num, int field_num), (res, tup_num, field_num),
                  nullptr)
UPLOAD_LIBPQ_CALL(int, PQgetisnull, (const PGresult *res, int tup_num, int field_num), (res, tup_num, field_num), 1)

#pragma GCC visibility pop
