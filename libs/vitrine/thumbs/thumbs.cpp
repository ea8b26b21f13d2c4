#include "vitrine/thumbs/thumbs.hpp"

namespace vitrine::thumbs {

// Pictures come with the picture decoders; until then no request is answered, so none is asked twice.
void thumbnail_worker(codecs::Receiver<ThumbRequest> requests, codecs::Sender<KeyedThumb>,
                      std::shared_ptr<std::atomic<uint64_t>>) {
    while (requests.recv()) {}
}

}  // namespace vitrine::thumbs
