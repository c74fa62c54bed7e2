#include "HttpServer.h"

#include "RequestLog.h"

#include <QMetaObject>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <memory_resource>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Each I/O thread runs an I/O context of its own, and each connection lives
// on one of them, all its steps on that one thread: no strand, no lock
// between the threads and no hand-off from one to another while serving (as
// each worker process of a classic event-driven server). Naming the
// executor's type (rather than Asio's type-erased default) spares a copy of
// it in every step.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TlsStream = beast::ssl_stream<Socket>;
using Clock = std::chrono::steady_clock;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;
// A request's header fields and body live in memory of its connection's
// own, given back at once when the request is done with.
using RequestAllocator = std::pmr::polymorphic_allocator<char>;
using RequestBody = http::basic_string_body<char, std::char_traits<char>, RequestAllocator>;
using RequestParser = http::request_parser<RequestBody, RequestAllocator>;

namespace net {

namespace {

// How long a connection that we end may take to say goodbye (TLS
// close_notify, the rest of what the peer was sending) before it is cut.
constexpr std::chrono::milliseconds kLinger{1000};

// A connection keeps its reply buffer for the next reply up to this size.
constexpr std::size_t kKeptReplyBuffer = 16 * 1024;

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

QByteArray bytes(beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Text of the request being read, not copied: valid while its parser lives.
QByteArray view(beast::string_view text)
{
    return QByteArray::fromRawData(text.data(), qsizetype(text.size()));
}

// Bytes of their own, for what outlives the request's parser.
QByteArray copied(QByteArrayView text)
{
    return text.isEmpty() ? QByteArray() : text.toByteArray();
}

QByteArrayView viewOf(beast::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

// The connection's peer; an IPv4 peer on an IPv6 socket as IPv4.
QHostAddress peerAddress(const Socket &socket)
{
    error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    if (ec)
        return {};
    const asio::ip::address address = endpoint.address();
    if (address.is_v4())
        return QHostAddress(address.to_v4().to_uint());
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return QHostAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint());
    const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    return QHostAddress(bytes.data());
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return bytes(http::obsolete_reason(http::int_to_status(unsigned(status))));
    }
}

// The answer to a request that could not be read, or 0 when the peer just
// went away or ran out of time and gets no answer.
int statusForReadError(const error_code &ec)
{
    if (ec == http::error::header_limit)
        return 431;
    if (ec == http::error::body_limit)
        return 413;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
        return 0;
    if (ec.category() == http::make_error_code(http::error::bad_method).category())
        return 400;
    return 0;
}

// A request target in origin form ("/path?query") or absolute form
// ("https://host/path?query", as a proxy may send it), split into its parts;
// nullopt for anything else.
struct Target {
    beast::string_view authority; // empty in origin form
    beast::string_view path;
    beast::string_view query; // after '?'
    bool hasQuery = false;
};

std::optional<Target> splitTarget(beast::string_view text)
{
    Target target;
    if (!text.starts_with('/')) {
        const auto scheme = text.find("://");
        if (scheme == beast::string_view::npos
            || !(beast::iequals(text.substr(0, scheme), "http") || beast::iequals(text.substr(0, scheme), "https"))) {
            return std::nullopt;
        }
        text.remove_prefix(scheme + 3);
        const auto end = std::min(text.find('/'), text.find('?'));
        target.authority = text.substr(0, end);
        if (target.authority.empty() || target.authority.find('@') != beast::string_view::npos)
            return std::nullopt;
        text.remove_prefix(std::min(end, text.size()));
    }
    const auto q = text.find('?');
    target.path = text.substr(0, q);
    if (target.path.empty())
        target.path = "/";
    if (q != beast::string_view::npos) {
        target.query = text.substr(q + 1);
        target.hasQuery = true;
    }
    return target;
}

// A header field we may write: a name of token characters, and a value
// without the CR, LF or NUL that would end the field, or the header, early.
bool isFieldName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

bool isFieldValue(QByteArrayView value)
{
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

} // namespace

struct Answer {
    int status = 500;
    QByteArray contentType;
    QByteArray body;
    HttpHeaders extraHeaders;
};

// One connection as the repliers see it.
class Session {
public:
    virtual ~Session() = default;
    // From any thread; runs on the connection's I/O thread.
    virtual void answer(Answer answer) = 0;
};

class PendingReply final {
public:
    explicit PendingReply(std::shared_ptr<Session> session)
        : m_session(std::move(session))
    { }

    ~PendingReply()
    {
        // Nobody answered (a handler lost the reply): the client is told
        // rather than left waiting.
        if (!m_sent.exchange(true)) {
            m_session->answer({500, kJson, R"({"error":"internal server error"})", {}});
        }
    }

    void send(Answer answer)
    {
        if (m_sent.exchange(true))
            return;
        m_session->answer(std::move(answer));
    }

private:
    // Keeps the connection while its request is being answered.
    std::shared_ptr<Session> m_session;
    std::atomic<bool> m_sent{false};
};

class Listener;

// What the server's connections share with it. Lives as long as any of them.
struct ServerState {
    explicit ServerState(HttpLimits limits)
        : limits(limits)
    {
        for (int i = 0; i < limits.ioThreads; ++i)
            io.push_back(std::make_unique<asio::io_context>(1));
    }

    HttpLimits limits;
    std::vector<std::unique_ptr<asio::io_context>> io; // one per I/O thread
    std::unique_ptr<ssl::context> tls;
    QObject *dispatcher = nullptr; // on the server's thread; valid while the I/O threads run
    HttpHandler handler;
    HttpFastHandler fastHandler;
    RequestLog *log = nullptr;
    std::weak_ptr<Listener> listener;
    std::atomic<int> connections{0};
    std::atomic<int> inFlight{0};
    std::atomic<bool> stopping{false};
};

class Listener final : public std::enable_shared_from_this<Listener> {
public:
    Listener(std::shared_ptr<ServerState> state, tcp::acceptor acceptor)
        : m_state(std::move(state))
        , m_acceptor(std::move(acceptor))
        , m_retry(m_acceptor.get_executor())
    { }

    void start()
    {
        asio::dispatch(m_acceptor.get_executor(), [self = shared_from_this()] { self->accept(); });
    }

    // A connection ended while the limit was reached.
    void resume()
    {
        asio::post(m_acceptor.get_executor(), [self = shared_from_this()] {
            if (self->m_paused) {
                self->m_paused = false;
                self->accept();
            }
        });
    }

    void stop()
    {
        asio::post(m_acceptor.get_executor(), [self = shared_from_this()] {
            self->m_stopped = true;
            error_code ignored;
            self->m_acceptor.close(ignored);
            self->m_retry.cancel();
        });
    }

private:
    void accept();
    void onAccept(const error_code &ec, Socket socket);

    std::shared_ptr<ServerState> m_state;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    std::size_t m_next = 0; // the I/O context of the next connection, in turn
    bool m_paused = false;
    bool m_stopped = false;
};

template <class Stream>
class Connection final : public Session, public std::enable_shared_from_this<Connection<Stream>> {
    static constexpr bool kTls = !std::is_same_v<Stream, Socket>;

public:
    Connection(Socket socket, std::shared_ptr<ServerState> state)
        : m_state(std::move(state))
        , m_stream(makeStream(std::move(socket)))
        , m_timer(lowest().get_executor())
    { }

    ~Connection() override
    {
        if (m_answering)
            --m_state->inFlight;
        if (m_state->connections.fetch_sub(1) >= m_state->limits.maxConnections) {
            if (auto listener = m_state->listener.lock())
                listener->resume();
        }
    }

    void start()
    {
        if constexpr (kTls) {
            expiresAfter(m_state->limits.handshake);
            m_stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](const error_code &ec) {
                if (!ec)
                    self->waitForRequest();
            });
        } else {
            waitForRequest();
        }
    }

    void answer(Answer answer) override
    {
        asio::dispatch(m_stream.get_executor(),
                       [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
                           self->write(std::move(answer));
                       });
    }

private:
    Stream makeStream(Socket socket)
    {
        if constexpr (kTls)
            return Stream(std::move(socket), *m_state->tls);
        else
            return Stream(std::move(socket));
    }

    Socket &lowest() { return beast::get_lowest_layer(m_stream); }

    // The deadline of the stage the connection is in: when it passes, the
    // socket is closed and whatever waits on it ends. One timer serves every
    // stage and is set anew only when a deadline comes earlier than the one
    // it waits for; when it fires early, it waits again for the deadline of
    // that moment. A request that is read and answered at once so touches
    // no timer.
    void expiresAfter(std::chrono::milliseconds limit) { setDeadline(Clock::now() + limit); }
    void expiresNever() { m_deadline = Clock::time_point::max(); }
    void setDeadline(Clock::time_point deadline)
    {
        m_deadline = deadline;
        if (!m_timerSet || m_timerAt > deadline)
            setTimer(deadline);
    }
    void setTimer(Clock::time_point at)
    {
        m_timerSet = true;
        m_timerAt = at;
        m_timer.expires_at(at);
        m_timer.async_wait([weak = this->weak_from_this()](const error_code &ec) {
            if (ec)
                return; // set anew, or the connection went
            if (auto self = weak.lock())
                self->onTimer();
        });
    }
    void onTimer()
    {
        m_timerSet = false;
        if (m_deadline == Clock::time_point::max())
            return;
        if (Clock::now() < m_deadline) {
            setTimer(m_deadline);
            return;
        }
        error_code ignored;
        lowest().close(ignored);
    }

    // Idle until the first byte of the next request, then the header's
    // deadline runs from that byte.
    void waitForRequest()
    {
        if (m_state->stopping)
            return; // ends the connection
        m_parser.reset();
        m_arena.release();
        const RequestAllocator allocator(&m_arena);
        m_parser.emplace(std::piecewise_construct, std::make_tuple(allocator), std::make_tuple(allocator));
        m_parser->header_limit(std::uint32_t(m_state->limits.maxHeaderBytes));
        m_parser->body_limit(std::uint64_t(m_state->limits.maxBodyBytes));
        if (m_buffer.size() > 0) {
            readHeader();
            return;
        }
        expiresAfter(m_state->limits.idle);
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = this->shared_from_this()](const error_code &ec, std::size_t n) {
                                     if (ec)
                                         return;
                                     self->m_buffer.commit(n);
                                     self->readHeader();
                                 });
    }

    void readHeader()
    {
        m_requestRead = false;
        m_head = false;
        m_http10 = false;
        m_started = std::chrono::steady_clock::now();
        // Most requests arrive whole with their first bytes: read them from
        // the buffer without another round through the I/O loop.
        if (m_buffer.size() > 0) {
            error_code ec;
            m_parser->eager(true);
            m_buffer.consume(m_parser->put(m_buffer.data(), ec));
            if (ec && ec != http::error::need_more) {
                failOrEnd(ec);
                return;
            }
            if (m_parser->is_header_done()) {
                onHeader({});
                return;
            }
        }
        expiresAfter(m_state->limits.header);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](const error_code &ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(const error_code &ec)
    {
        if (ec) {
            failOrEnd(ec);
            return;
        }
        const auto &request = m_parser->get();
        m_method = view(request.method_string());
        m_head = request.method() == http::verb::head;
        const std::optional<Target> target = splitTarget(request.target());
        m_path = target ? view(target->path) : view(request.target().substr(0, request.target().find('?')));
        if (request.version() != 10 && request.version() != 11) {
            fail(505);
            return;
        }
        if (!target) {
            fail(400);
            return;
        }
        m_target = *target;
        // Only Content-Length bodies are read; every client of ours sends one.
        if (request.count(http::field::transfer_encoding) > 0) {
            fail(411);
            return;
        }
        // HTTP/1.0 closes after each answer unless asked to keep alive, and
        // is then told so in the answer.
        m_keepAlive = request.keep_alive();
        m_http10 = request.version() == 10;
        const auto length = m_parser->content_length();
        if (!m_http10 && beast::iequals(request[http::field::expect], "100-continue") && length && !m_parser->is_done()
            && *length > m_buffer.size()) {
            m_continue.emplace(http::status::continue_, 11);
            expiresAfter(m_state->limits.body);
            http::async_write(m_stream, *m_continue,
                              [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                                  if (!ec)
                                      self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody()
    {
        if (m_parser->is_done()) {
            dispatch();
            return;
        }
        expiresAfter(m_state->limits.body);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                             if (ec)
                                 self->failOrEnd(ec);
                             else
                                 self->dispatch();
                         });
    }

    // The request goes to the fast handler as it lies in the parser, and to
    // the server's thread copied, its parser gone.
    void dispatch()
    {
        m_requestRead = true;
        const auto &message = m_parser->get();
        HttpRequestView request;
        request.m_method = m_method;
        request.m_path = m_path;
        if (m_target.hasQuery)
            request.m_query = viewOf(m_target.query);
        // The first of each field the API reads, in one pass over the header.
        bool typeSeen = false;
        bool encodingSeen = false;
        int hosts = 0;
        int forwards = 0;
        int cookies = 0;
        bool originSeen = false;
        bool fetchSiteSeen = false;
        bool phoneSeen = false;
        const auto take = [](bool &seen, QByteArrayView &into, beast::string_view value) {
            if (!std::exchange(seen, true))
                into = viewOf(value);
        };
        for (const auto &field : message) {
            if (field.name() == http::field::content_type) {
                take(typeSeen, request.m_contentType, field.value());
            } else if (field.name() == http::field::accept_encoding) {
                take(encodingSeen, request.m_acceptEncoding, field.value());
            } else if (field.name() == http::field::host) {
                if (hosts++ == 0)
                    request.m_host = viewOf(field.value());
            } else if (field.name() == http::field::unknown && beast::iequals(field.name_string(), "x-forwarded-for")) {
                if (forwards++ == 0) {
                    request.m_forwardedFor = viewOf(field.value());
                } else {
                    if (forwards == 2)
                        request.m_joinedForwardedFor = request.m_forwardedFor.toByteArray();
                    request.m_joinedForwardedFor += ", " + viewOf(field.value()).toByteArray();
                    request.m_forwardedFor = request.m_joinedForwardedFor;
                }
            } else if (field.name() == http::field::cookie) {
                if (cookies++ == 0) {
                    request.m_cookie = viewOf(field.value());
                } else {
                    if (cookies == 2)
                        request.m_joinedCookie = request.m_cookie.toByteArray();
                    request.m_joinedCookie += "; " + viewOf(field.value()).toByteArray();
                    request.m_cookie = request.m_joinedCookie;
                }
            } else if (field.name() == http::field::origin) {
                take(originSeen, request.m_origin, field.value());
            } else if (field.name() == http::field::unknown && beast::iequals(field.name_string(), "sec-fetch-site")) {
                take(fetchSiteSeen, request.m_fetchSite, field.value());
            } else if (field.name() == http::field::unknown && beast::iequals(field.name_string(), "x-kelvra-phone")) {
                take(phoneSeen, request.m_phoneRequest, field.value());
            }
        }
        // HTTP/1.1 names the host once, always; HTTP/1.0 at most once.
        if (hosts > 1 || (hosts == 0 && !m_http10)) {
            fail(400);
            return;
        }
        // An absolute target names the host; a Host header beside it is not
        // what the client asked for.
        if (!m_target.authority.empty())
            request.m_host = viewOf(m_target.authority);
        request.m_body = viewOf(message.body());
        request.m_sequence = m_sequence++;

        expiresNever();
        m_answering = true;
        ++m_state->inFlight;
        HttpReply reply(std::make_shared<PendingReply>(this->shared_from_this()));
        if (m_state->fastHandler && m_state->fastHandler(request, reply))
            return;
        HttpRequest owned = request.toOwned();
        if (m_peer.isNull())
            m_peer = peerAddress(lowest());
        owned.peer = m_peer;
        m_method = owned.method;
        m_path = owned.path;
        m_parser.reset();
        m_arena.release();
        QMetaObject::invokeMethod(
            m_state->dispatcher,
            [state = m_state, request = std::move(owned), reply = std::move(reply)] { state->handler(request, reply); },
            Qt::QueuedConnection);
    }

    // Answers a request that could not be read, then ends the connection.
    void fail(int status)
    {
        m_keepAlive = false;
        m_answering = true;
        ++m_state->inFlight;
        write({status, kJson, "{\"error\":\"" + reasonPhrase(status).toLower() + "\"}", {}});
    }

    void failOrEnd(const error_code &ec)
    {
        if (ec == http::error::bad_version && startsWithHttpVersion()) {
            fail(505);
            return;
        }
        if (const int status = statusForReadError(ec)) {
            if (m_method.isEmpty())
                m_started = std::chrono::steady_clock::now();
            fail(status);
        }
    }

    // The unread request line names an HTTP version, if not one we speak.
    bool startsWithHttpVersion() const
    {
        const auto data = m_buffer.data();
        const QByteArrayView head(static_cast<const char *>(data.data()), qsizetype(data.size()));
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QByteArrayView line = lineEnd < 0 ? head : head.first(lineEnd);
        const qsizetype at = line.lastIndexOf(' ');
        return at > 0 && line.sliced(at + 1).startsWith("HTTP/");
    }

    // The reply goes out as one buffer, status line, header and body
    // together: one TLS record and one send for the usual small answer.
    // Beast's serializer (a span_body response) writes the same bytes, and
    // its TLS stream flattens them into one record too, but it costs more:
    // about 10,000 more instructions per poll (45,000 instead of 35,000,
    // TLS included) and about a sixth more of the server's CPU time, from
    // the fields kept one by one and the serializer's buffer sequence.
    void write(Answer answer)
    {
        if (!m_answering)
            return;
        if (!isWritable(answer))
            answer = {500, kJson, R"({"error":"internal server error"})", {}};
        m_closeAfterReply = !m_keepAlive || m_state->stopping;
        m_status = answer.status;
        m_out.clear();
        m_out.reserve(std::size_t(160 + answer.contentType.size() + answer.body.size()));
        m_out += "HTTP/1.1 ";
        m_out += std::to_string(answer.status);
        m_out += ' ';
        const auto reason = http::obsolete_reason(http::int_to_status(unsigned(answer.status)));
        m_out.append(reason.data(), reason.size());
        m_out += "\r\n";
        if (!answer.contentType.isEmpty())
            appendField("Content-Type", answer.contentType);
        // An answer's own header replaces the default of the same name.
        const auto given = [&answer](QByteArrayView name) {
            for (const auto &field : std::as_const(answer.extraHeaders))
                if (QByteArrayView(field.first).compare(name, Qt::CaseInsensitive) == 0)
                    return true;
            return false;
        };
        if (!given("Cache-Control"))
            m_out += "Cache-Control: no-store\r\n";
        if (!given("X-Content-Type-Options"))
            m_out += "X-Content-Type-Options: nosniff\r\n";
        for (const auto &[name, value] : std::as_const(answer.extraHeaders))
            appendField(name, value);
        if (m_closeAfterReply)
            m_out += "Connection: close\r\n";
        else if (m_http10)
            m_out += "Connection: keep-alive\r\n";
        m_out += "Content-Length: ";
        m_out += std::to_string(answer.body.size());
        m_out += "\r\n\r\n";
        // HEAD is told everything about the answer its GET would get but the
        // body.
        if (!m_head)
            m_out.append(answer.body.constData(), std::size_t(answer.body.size()));
        expiresAfter(m_state->limits.idle);
        asio::async_write(
            m_stream, asio::buffer(m_out),
            [self = this->shared_from_this()](const error_code &ec, std::size_t) { self->onWritten(ec); });
    }

    // A handler's header fields cannot end the header early or smuggle in a
    // field of their own; an answer that tries is not sent.
    static bool isWritable(const Answer &answer)
    {
        if (!isFieldValue(answer.contentType))
            return false;
        for (const auto &[name, value] : answer.extraHeaders) {
            if (!isFieldName(name) || !isFieldValue(value))
                return false;
        }
        return true;
    }

    void appendField(QByteArrayView name, QByteArrayView value)
    {
        m_out.append(name.data(), std::size_t(name.size()));
        m_out += ": ";
        m_out.append(value.data(), std::size_t(value.size()));
        m_out += "\r\n";
    }

    void onWritten(const error_code &ec)
    {
        m_answering = false;
        --m_state->inFlight;
        if (m_state->log) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                  - m_started);
            // Copied: the log keeps them beyond the request's parser.
            m_state->log->add(m_method.isEmpty() ? QByteArrayLiteral("-") : copied(m_method),
                              m_path.isEmpty() ? QByteArrayLiteral("-") : copied(m_path), m_status, ms.count());
        }
        const bool keepAlive = !m_closeAfterReply;
        // A large answer's buffer is not kept by an idle connection.
        if (m_out.capacity() > kKeptReplyBuffer)
            std::string().swap(m_out);
        m_method.clear();
        m_path.clear();
        if (ec)
            return;
        if (keepAlive)
            waitForRequest();
        else
            close();
    }

    // Ends the connection in an orderly way, so that the peer reads the last
    // answer before the connection goes. After a request that was not read
    // whole the peer may still be sending: closing with unread bytes would
    // reset the connection and could destroy the answer before the peer
    // reads it, so what still comes is read and dropped for a moment first.
    void close()
    {
        expiresAfter(kLinger);
        if constexpr (kTls) {
            if (m_requestRead)
                m_stream.async_shutdown([self = this->shared_from_this()](const error_code &) {});
            else
                drain();
        } else {
            error_code ignored;
            lowest().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        }
    }

    void drain()
    {
        m_buffer.clear();
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                                     if (!ec)
                                         self->drain();
                                 });
    }

    std::shared_ptr<ServerState> m_state;
    Stream m_stream;
    Timer m_timer;
    Clock::time_point m_deadline = Clock::time_point::max();
    Clock::time_point m_timerAt;
    bool m_timerSet = false;
    beast::flat_buffer m_buffer;
    // Enough for the header and body of the usual request; a larger one
    // takes more from the heap, until the next request.
    alignas(std::max_align_t) std::byte m_arenaStart[1024];
    std::pmr::monotonic_buffer_resource m_arena{m_arenaStart, sizeof m_arenaStart};
    std::optional<RequestParser> m_parser; // after m_arena: goes before it
    std::optional<http::response<http::empty_body>> m_continue;
    std::string m_out; // the reply being written
    QByteArray m_method;
    QByteArray m_path;
    QHostAddress m_peer; // taken when a request first needs it
    std::chrono::steady_clock::time_point m_started;
    int m_status = 0;
    int m_sequence = 0;
    Target m_target; // views into the parser's request, while it lives
    bool m_keepAlive = true;
    bool m_http10 = false;
    bool m_head = false;
    bool m_closeAfterReply = false;
    bool m_answering = false;
    bool m_requestRead = false;
};

void Listener::accept()
{
    if (m_stopped)
        return;
    if (m_state->connections.load() >= m_state->limits.maxConnections) {
        m_paused = true;
        // A connection may have ended between the check and the pause.
        if (m_state->connections.load() >= m_state->limits.maxConnections)
            return;
        m_paused = false;
    }
    asio::io_context &io = *m_state->io[m_next++ % m_state->io.size()];
    m_acceptor.async_accept(io.get_executor(), [self = shared_from_this()](const error_code &ec, Socket socket) {
        self->onAccept(ec, std::move(socket));
    });
}

void Listener::onAccept(const error_code &ec, Socket socket)
{
    if (m_stopped)
        return;
    if (ec) {
        // Out of file descriptors or memory, or a peer that left before it
        // was taken: try again, shortly when the system is short of
        // something. Accepting never stops.
        const bool shortage = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space
                              || ec == asio::error::no_memory || ec.value() == ENFILE;
        m_retry.expires_after(shortage ? std::chrono::milliseconds(50) : std::chrono::milliseconds(0));
        m_retry.async_wait([self = shared_from_this()](const error_code &waitError) {
            if (!waitError)
                self->accept();
        });
        return;
    }
    ++m_state->connections;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (m_state->tls)
        std::make_shared<Connection<TlsStream>>(std::move(socket), m_state)->start();
    else
        std::make_shared<Connection<Socket>>(std::move(socket), m_state)->start();
    accept();
}

} // namespace net

// --- HttpReply ---------------------------------------------------------------

HttpReply::HttpReply(std::shared_ptr<net::PendingReply> pending)
    : m_pending(std::move(pending))
{ }

void HttpReply::send(int status, const QByteArray &contentType, const QByteArray &body,
                     const HttpHeaders &extraHeaders) const
{
    if (m_always.isEmpty()) {
        m_pending->send({status, contentType, body, extraHeaders});
        return;
    }
    HttpHeaders all = extraHeaders;
    all += m_always;
    m_pending->send({status, contentType, body, all});
}

HttpReply HttpReply::withHeaders(const HttpHeaders &always) const
{
    HttpReply copy = *this;
    copy.m_always += always;
    return copy;
}

// --- HttpRequestView --------------------------------------------------------

HttpRequest HttpRequestView::toOwned() const
{
    HttpRequest owned;
    owned.method = net::copied(m_method);
    owned.path = net::copied(m_path);
    owned.query = net::copied(m_query);
    owned.contentType = net::copied(m_contentType);
    owned.body = net::copied(m_body);
    owned.acceptEncoding = net::copied(m_acceptEncoding);
    owned.host = net::copied(m_host);
    owned.forwardedFor = net::copied(m_forwardedFor);
    owned.cookie = net::copied(m_cookie);
    owned.origin = net::copied(m_origin);
    owned.fetchSite = net::copied(m_fetchSite);
    owned.phoneRequest = net::copied(m_phoneRequest);
    owned.sequence = m_sequence;
    return owned;
}

// --- HttpServer --------------------------------------------------------------

namespace {

int threadsFor(const HttpLimits &limits)
{
    if (limits.ioThreads > 0)
        return limits.ioThreads;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

HttpLimits withThreads(HttpLimits limits)
{
    limits.ioThreads = threadsFor(limits);
    return limits;
}

} // namespace

struct HttpServer::Threads {
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::shared_ptr<net::Listener> listener;
};

HttpServer::HttpServer(HttpLimits limits, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<net::ServerState>(withThreads(limits)))
    , m_threads(std::make_unique<Threads>())
{
    m_state->dispatcher = this;
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::setTls(const QString &certificateChainFile, const QString &privateKeyFile, QString *error)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX *native = context->native_handle();
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                         | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // Forward-secret AEAD suites only for TLS 1.2 (TLS 1.3 has nothing else),
    // for ECDSA and RSA certificates alike.
    SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // Resumption: tickets (TLS 1.2 and 1.3) and the server's session cache.
    static const unsigned char sessionContext[] = "kelvra-server";
    SSL_CTX_set_session_id_context(native, sessionContext, sizeof sessionContext - 1);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // An encrypted key is refused rather than asked for on a terminal.
    context->set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });

    error_code ec;
    context->use_certificate_chain_file(certificateChainFile.toStdString(), ec);
    if (ec) {
        *error = QStringLiteral("--cert: no PEM certificate in %1").arg(certificateChainFile);
        return false;
    }
    context->use_private_key_file(privateKeyFile.toStdString(), ssl::context::pem, ec);
    if (ec) {
        *error = QStringLiteral("--key: no unencrypted PEM private key in %1").arg(privateKeyFile);
        return false;
    }
    if (SSL_CTX_check_private_key(native) != 1) {
        *error = QStringLiteral("--key: %1 is not the key of the certificate in %2")
                     .arg(privateKeyFile, certificateChainFile);
        return false;
    }
    m_state->tls = std::move(context);
    return true;
}

bool HttpServer::isTls() const
{
    return m_state->tls != nullptr;
}

void HttpServer::setHandler(HttpHandler handler)
{
    m_state->handler = std::move(handler);
}

void HttpServer::setRequestLog(RequestLog *log)
{
    m_state->log = log;
}

void HttpServer::setFastHandler(HttpFastHandler handler)
{
    m_state->fastHandler = std::move(handler);
}

quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    error_code ec;
    const auto ip = asio::ip::make_address(address.toString().toStdString(), ec);
    if (ec) {
        m_error = QString::fromStdString(ec.message());
        return 0;
    }
    tcp::acceptor acceptor(m_state->io.front()->get_executor());
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        m_error = QString::fromStdString(ec.message());
        return 0;
    }
    const quint16 bound = acceptor.local_endpoint().port();
    m_threads->listener = std::make_shared<net::Listener>(m_state, std::move(acceptor));
    m_state->listener = m_threads->listener;
    m_threads->listener->start();
    for (const auto &io : m_state->io) {
        m_threads->work.emplace_back(io->get_executor());
        m_threads->threads.emplace_back([state = m_state, context = io.get()] { context->run(); });
    }
    return bound;
}

QString HttpServer::errorString() const
{
    return m_error;
}

int HttpServer::ioThreadCount() const
{
    return m_state->limits.ioThreads;
}

void HttpServer::stopAccepting()
{
    m_state->stopping = true;
    if (m_threads->listener)
        m_threads->listener->stop();
}

int HttpServer::requestsInFlight() const
{
    return m_state->inFlight.load();
}

void HttpServer::stop()
{
    stopAccepting();
    for (const auto &io : m_state->io)
        io->stop();
    for (std::thread &thread : m_threads->threads)
        thread.join();
    m_threads->threads.clear();
    m_threads->work.clear();
    // Connections still waiting in the stopped I/O context keep the shared
    // state; they go with the process.
}
