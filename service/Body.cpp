/*
 * Holds a request body in memory while a shared budget allows it, and in an unlinked temporary
 * file otherwise. The reader runs init, then append for each piece, then finish, which maps a
 * spooled file so that view() can return it as one block. While being read, a body can go from
 * memory to file but not back. Reserved bytes return to the budget on spooling or clearing, so the
 * budget has to outlive the bodies that use it.
 */
#include "service/Body.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace service {

bool BodyBudget::reserve(std::uint64_t bytes)
{
    std::uint64_t now = held_.load();
    do {
        // A failed exchange reloads now and the limit is tested again: with a limit of 100 and 90
        // held, two threads asking for 8 cannot both pass, as the second sees 98.
        if (now + bytes > limit_)
            return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

void BodyBudget::release(std::uint64_t bytes)
{
    held_ -= bytes;
}

SpooledBody::value_type::~value_type()
{
    clear();
}

SpooledBody::value_type::value_type(value_type&& other) noexcept
{
    *this = std::move(other);
}

// Resets the reservation, descriptor and mapping in other, so that each is released once. A view
// of a short in-memory body may not survive the move, since its characters can sit inside the
// string object.
SpooledBody::value_type& SpooledBody::value_type::operator=(value_type&& other) noexcept
{
    if (this != &other) {
        clear();
        budget_ = other.budget_;
        memory_ = std::move(other.memory_);
        reserved_ = std::exchange(other.reserved_, 0);
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
        map_ = std::exchange(other.map_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        other.memory_.clear();
    }
    return *this;
}

void SpooledBody::value_type::clear()
{
    if (budget_ && reserved_ > 0)
        budget_->release(reserved_);
    reserved_ = 0;
    memory_.clear();
    memory_.shrink_to_fit();
    if (map_)
        ::munmap(const_cast<char*>(map_), mapped_);
    map_ = nullptr;
    mapped_ = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    written_ = 0;
}

std::string_view SpooledBody::value_type::view() const
{
    // A spooled body reads as empty until finish() has mapped it.
    if (fd_ >= 0)
        return map_ ? std::string_view(map_, mapped_) : std::string_view();
    return memory_;
}

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::shared_ptr<OpenFile> spoolToFile(const std::string& folder, std::string_view bytes)
{
    std::string name = folder + "/reply-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::unlink(name.c_str());
    auto file = std::make_shared<OpenFile>(fd, bytes.size());
    return writeAll(fd, bytes) ? file : nullptr;
}

bool SpooledBody::value_type::spool()
{
    // An unnamed file: gone with its descriptor, whatever ends the request.
    std::string name = budget_->folder() + "/body-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::unlink(name.c_str());
    // Set before writing, so that clear() closes the descriptor if the write fails. The
    // reservation is given back only once the bytes are in the file.
    fd_ = fd;
    if (!writeAll(fd_, memory_))
        return false;
    written_ = memory_.size();
    memory_.clear();
    memory_.shrink_to_fit();
    budget_->release(reserved_);
    reserved_ = 0;
    return true;
}

void SpooledBody::reader::init(const boost::optional<std::uint64_t>& length,
                               boost::beast::error_code& ec)
{
    ec = {};
    BodyBudget* budget = body_.budget_;
    if (!budget || !length)
        return;
    // A declared length is reserved whole, so append() needs no more for it. If it is refused, the
    // still empty body is spooled at once and its pieces go straight to the file.
    if (*length <= budget->threshold() && budget->reserve(*length)) {
        body_.reserved_ = *length;
        body_.memory_.reserve(static_cast<std::size_t>(*length));
        return;
    }
    if (!body_.spool())
        ec = boost::beast::error_code(errno ? errno : EIO, boost::system::generic_category());
}

bool SpooledBody::reader::append(std::string_view bytes, boost::beast::error_code& ec)
{
    BodyBudget* budget = body_.budget_;
    if (body_.fd_ < 0 && budget) {
        // Without a declared length the reservation grows by piece: 10 bytes held and 6 arriving
        // make want 16 and more 6. If that is refused, the 10 are spooled and the 6 follow them
        // into the file.
        const std::uint64_t want = body_.memory_.size() + bytes.size();
        if (want > body_.reserved_) {
            const std::uint64_t more = want - body_.reserved_;
            if (want <= budget->threshold() && budget->reserve(more)) {
                body_.reserved_ += more;
            } else if (!body_.spool()) {
                ec = boost::beast::error_code(errno ? errno : EIO,
                                              boost::system::generic_category());
                return false;
            }
        }
    }
    if (body_.fd_ < 0) {
        body_.memory_.append(bytes);
        return true;
    }
    if (!writeAll(body_.fd_, bytes)) {
        ec = boost::beast::error_code(errno ? errno : EIO, boost::system::generic_category());
        return false;
    }
    body_.written_ += bytes.size();
    return true;
}

void SpooledBody::reader::finish(boost::beast::error_code& ec)
{
    ec = {};
    // mmap refuses a length of zero, so an empty file stays unmapped.
    if (body_.fd_ < 0 || body_.written_ == 0)
        return;
    void* map = ::mmap(nullptr, body_.written_, PROT_READ, MAP_PRIVATE, body_.fd_, 0);
    if (map == MAP_FAILED) {
        ec = boost::beast::error_code(errno, boost::system::generic_category());
        return;
    }
    body_.map_ = static_cast<const char*>(map);
    body_.mapped_ = body_.written_;
}

} // namespace service
