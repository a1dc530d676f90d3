// The region library's queue routines, linked through the requests' own
// host-owned bytes.
#include "hostemu/queues.h"

#include <cstring>
#include <mutex>

#include "host/region.h"
#include "hostemu/host_faults.h"

namespace hostemu {
namespace {

#pragma pack(push, 1)
// Packing keeps this at ten bytes with 4-byte pointers (4 + 4 + 2); natural alignment would pad it
// to 12 and the size check below would stop the build.
struct QueueImage {
    RequestBlock* head;
    RequestBlock* tail;
    int16_t count;
};

struct LinkImage {
    RequestBlock* next;
    RequestBlock* previous;
    RequestQueue* owner;
};
#pragma pack(pop)

static_assert(sizeof(QueueImage) == sizeof(RequestQueue), "a queue image fills the queue's bytes");
static_assert(sizeof(LinkImage) == sizeof(RequestBlock::hostOwned), "the links fill the host-owned bytes");

std::mutex queueMutex;
uint32_t misuseCount = 0;

// Hands back a copy, so a change to it takes effect only once Store has written it back.
QueueImage ImageOf(const RequestQueue* queue) {
    QueueImage image;
    std::memcpy(&image, queue->opaque, sizeof image);
    return image;
}

void Store(RequestQueue* queue, const QueueImage& image) { std::memcpy(queue->opaque, &image, sizeof image); }

LinkImage LinksOf(const RequestBlock* request) {
    LinkImage links;
    std::memcpy(&links, request->hostOwned, sizeof links);
    return links;
}

void Store(RequestBlock* request, const LinkImage& links) {
    std::memcpy(request->hostOwned, &links, sizeof links);
}

// Takes request out of the queue it sits in. Called with the mutex held.
void Unlink(RequestBlock* request) {
    // The owner must not be null; callers see to that. Taking B out of A, B, C sets A.next to C
    // and C.previous to A, leaves head and tail alone and lowers the count from 3 to 2. At either
    // end, the image's head or tail moves instead of a neighbour's link.
    LinkImage links = LinksOf(request);
    RequestQueue* queue = links.owner;
    QueueImage image = ImageOf(queue);
    if (links.previous != nullptr) {
        LinkImage before = LinksOf(links.previous);
        before.next = links.next;
        Store(links.previous, before);
    } else {
        image.head = links.next;
    }
    if (links.next != nullptr) {
        LinkImage after = LinksOf(links.next);
        after.previous = links.previous;
        Store(links.next, after);
    } else {
        image.tail = links.previous;
    }
    image.count = static_cast<int16_t>(image.count - 1);
    Store(queue, image);
    // A null owner marks the request as free, so the next QueueAppend does not count it as misuse.
    Store(request, LinkImage{nullptr, nullptr, nullptr});
}

}  // namespace

uint32_t QueueMisuseCount() {
    std::lock_guard<std::mutex> hold(queueMutex);
    return misuseCount;
}

RequestQueue* QueueOf(const RequestBlock* request) {
    std::lock_guard<std::mutex> hold(queueMutex);
    return request != nullptr ? LinksOf(request).owner : nullptr;
}

void ResetQueueState() {
    std::lock_guard<std::mutex> hold(queueMutex);
    misuseCount = 0;
}

}  // namespace hostemu

using hostemu::ImageOf;
using hostemu::LinkImage;
using hostemu::LinksOf;
using hostemu::QueueImage;
using hostemu::queueMutex;

extern "C" {

void KALTRY_CALL QueueAppend(RequestQueue* queue, RequestBlock* request) {
    std::lock_guard<std::mutex> hold(queueMutex);
    if (queue == nullptr || request == nullptr) {
        ++hostemu::misuseCount;
        return;
    }
    // Unlinked first, or its old neighbours would go on pointing at a request whose links now
    // describe another place.
    if (LinksOf(request).owner != nullptr) {
        ++hostemu::misuseCount;
        hostemu::Unlink(request);
    }
    // Read only after Unlink, which may have changed this same queue: appending A to A, B first
    // leaves B alone with count 1, then gives B, A with count 2.
    QueueImage image = ImageOf(queue);
    if (image.tail != nullptr) {
        LinkImage last = LinksOf(image.tail);
        last.next = request;
        hostemu::Store(image.tail, last);
    } else {
        image.head = request;
    }
    // image.tail is still the old last request here, so this must come before the next line
    // replaces it.
    hostemu::Store(request, LinkImage{nullptr, image.tail, queue});
    image.tail = request;
    image.count = static_cast<int16_t>(image.count + 1);
    hostemu::Store(queue, image);
}

RequestBlock* KALTRY_CALL QueueTakeFirst(RequestQueue* queue) {
    std::lock_guard<std::mutex> hold(queueMutex);
    if (queue == nullptr) return nullptr;
    RequestBlock* first = ImageOf(queue).head;
    if (first != nullptr) hostemu::Unlink(first);
    return first;
}

int16_t KALTRY_CALL QueueRemove(RequestQueue* queue, RequestBlock* request) {
    // A forced failure answers as if the request was not found and leaves it queued.
    if (hostemu::HostCallFails(hostemu::HostOperation::kQueueRemoveNotFound)) return 0;
    std::lock_guard<std::mutex> hold(queueMutex);
    // The stored owner settles membership without a walk; a request in another queue stays there
    // and is not counted as misuse.
    if (queue == nullptr || request == nullptr || LinksOf(request).owner != queue) return 0;
    hostemu::Unlink(request);
    return 1;
}

int16_t KALTRY_CALL QueueCount(RequestQueue* queue) {
    std::lock_guard<std::mutex> hold(queueMutex);
    return queue != nullptr ? ImageOf(queue).count : 0;
}

RequestBlock* KALTRY_CALL QueueFirst(RequestQueue* queue) {
    std::lock_guard<std::mutex> hold(queueMutex);
    return queue != nullptr ? ImageOf(queue).head : nullptr;
}

RequestBlock* KALTRY_CALL QueueNext(RequestBlock* request) {
    std::lock_guard<std::mutex> hold(queueMutex);
    if (request == nullptr) return nullptr;
    // A removed request has zeroed links, so a loop that removes as it walks must fetch the next
    // one before removing.
    LinkImage links = LinksOf(request);
    return links.owner != nullptr ? links.next : nullptr;
}

}  // extern "C"
