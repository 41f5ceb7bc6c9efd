/* What the capture helper (quarvex-capture) writes on its standard output for the window program: a stream
 * of records, each an 8-byte head {type, length of what follows} and its body, in the machine's own byte
 * order (both ends run on one machine). Shared by the helper (C) and the window program (C++). */
#ifndef QUARVEX_CAPTURE_PROTOCOL_H
#define QUARVEX_CAPTURE_PROTOCOL_H

#include <stdint.h>

/* The helper's command line, in this order after the program name. */
enum {
  kHelperArgDevice = 1,    /* the adapter's device name */
  kHelperArgSnaplen,       /* capture length, 1..262144 */
  kHelperArgPromiscuous,   /* "1" or "0" */
  kHelperArgTimeout,       /* read time-out in milliseconds, 1..60000 */
  kHelperArgParent,        /* the window program's process id: the helper ends when it is no longer its parent */
  kHelperArgCount
};

/* The helper's descriptors: 0 the stop (a byte or the end), 1 the records below, 2 /dev/null, and these:
   CaptureStatistics, one write each, every 200 ms while the adapter is open; */
#define kHelperStatisticsFd 3
/* the filter expression: a regular file (the window program gives an anonymous one) of at most
   kHelperFilterMaxBytes, read from its start to its end (empty: no filter). */
#define kHelperFilterFd 4
/* Some 4,000 conditions of the longest length; a filter of real conditions that long would not compile
   within the helper's bounds anyway. */
#define kHelperFilterMaxBytes (1024 * 1024)

enum CaptureRecordType {
  /* The adapter is open: body CaptureOpened. */
  kRecordOpened = 1,
  /* One frame: body CapturePacketHead then the captured bytes. */
  kRecordPacket = 2,
  /* pcap_stats at the end of the run, after the last frame: body CaptureStatistics. */
  kRecordStatistics = 3,
  /* The capture cannot start (refused device, open failure): body a UTF-8 text for the operator. The helper
     ends after it. */
  kRecordRefused = 4,
  /* A text the operator answers before the capture goes on: the filter was not compiled or not installed. */
  kRecordMessage = 5,
  /* The adapter failed or went away: body libpcap's reason. A statistics record and the end follow. */
  kRecordLost = 6,
  /* The last record: the helper ends. No body. */
  kRecordEnd = 7,
  /* A text for the operator that nobody has to answer: the capture goes on at once (a warning of the
     adapter's activation). */
  kRecordWarning = 8
};

struct CaptureRecordHead {
  uint32_t type;
  uint32_t length; /* bytes of the body that follows */
};

struct CaptureOpened {
  int32_t link_type;       /* DLT_ value */
  int32_t snaplen;
  int32_t filter_in_force; /* 1 when the filter given is installed */
};

struct CapturePacketHead {
  uint32_t ts_sec;
  uint32_t ts_usec;
  uint32_t captured_length;
  uint32_t wire_length;
};

struct CaptureStatistics {
  uint32_t received;
  uint32_t dropped;
  uint32_t interface_dropped;
};

/* The longest body: a frame of the longest capture length the helper accepts. */
#define kCaptureMaxSnaplen 262144
#define kCaptureMaxRecordBody (sizeof(struct CapturePacketHead) + kCaptureMaxSnaplen)

#endif
