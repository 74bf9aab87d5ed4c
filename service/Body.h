#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "service/Reply.h"

namespace service {

// The memory request bodies may hold in all; a body past `threshold`, or one that finds the
// memory taken, goes to an unnamed file in `folder` instead.
class BodyBudget
{
public:
    BodyBudget(std::uint64_t limit, std::uint64_t threshold, std::string folder)
        : limit_(limit), threshold_(threshold), folder_(std::move(folder))
    {
    }
    bool reserve(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t threshold() const { return threshold_; }
    const std::string& folder() const { return folder_; }
    std::uint64_t held() const { return held_; }

private:
    const std::uint64_t limit_, threshold_;
    const std::string folder_;
    std::atomic<std::uint64_t> held_{0};
};

// `bytes` in an unnamed file of `folder`, to be sent from there; nullptr when it cannot be
// written.
std::shared_ptr<OpenFile> spoolToFile(const std::string& folder, std::string_view bytes);

// A request body in memory, or spooled to a file and mapped when it is whole: the endpoints
// read it as one string_view either way.
struct SpooledBody
{
    class reader;
    class value_type
    {
    public:
        value_type() = default;
        ~value_type();
        value_type(value_type&& other) noexcept;
        value_type& operator=(value_type&& other) noexcept;
        value_type(const value_type&) = delete;
        value_type& operator=(const value_type&) = delete;

        // Where the body may take memory from; without a budget it stays in memory.
        void use(BodyBudget* budget) { budget_ = budget; }
        std::string_view view() const;
        operator std::string_view() const { return view(); }
        std::size_t size() const { return view().size(); }
        bool spooled() const { return fd_ >= 0; }

    private:
        friend class SpooledBody::reader;
        void clear();
        // Moves what is in memory to a file; false when no file could be written.
        bool spool();

        BodyBudget* budget_ = nullptr;
        std::string memory_;
        std::uint64_t reserved_ = 0;
        int fd_ = -1;
        std::uint64_t written_ = 0;
        const char* map_ = nullptr;
        std::size_t mapped_ = 0;
    };

    class reader
    {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body)
        {
        }
        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec);
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec)
        {
            std::size_t n = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer b = *it;
                if (!append(std::string_view(static_cast<const char*>(b.data()), b.size()), ec))
                    return n;
                n += b.size();
            }
            return n;
        }
        void finish(boost::beast::error_code& ec);

    private:
        bool append(std::string_view bytes, boost::beast::error_code& ec);
        value_type& body_;
    };
};

} // namespace service
