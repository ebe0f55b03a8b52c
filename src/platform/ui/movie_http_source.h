#pragma once
// The movie pipelines' one reader of http and https addresses: a GStreamer
// source element over the media probe's road (MediaStream), so that the
// playlists a demuxer fetches and their segments are read as the probe and
// movie files read, within a stall bound, cancelled at once when the
// pipeline stops. Registered in-process above every other source of those
// schemes, which are taken out of the registry: no element of ours or
// GStreamer's can open the network by another road.

namespace platform::ui {

// The element's factory name; its "timeout" property (seconds, 15 unless
// set) is how long a read may wait with nothing arriving.
inline constexpr const char* kMovieHttpSourceName = "portivomoviehttpsrc";

// Once, after gst_init.
void registerMovieHttpSource();

}  // namespace platform::ui
