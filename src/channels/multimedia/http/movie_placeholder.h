#pragma once
// The movie player's content while nothing plays: nothing listens there.
inline constexpr const char* kQuavaPlaceholderMovieUrl = "http://localhost:8080/a.m3u8";
