/* An ALSA sequencer for Qtractor where the machine has none (no /dev/snd/seq,
   as in virtual machines and containers): it answers the calls Qtractor makes
   as an idle sequencer with no other clients would. run-in-qtractor.sh builds
   it and loads it into Qtractor alone with LD_PRELOAD; the audio side stays
   the real thing. */

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

/* The handle is a pipe nobody writes to: Qtractor's MIDI input thread polls
   it and simply never hears anything. */
typedef struct { int fds[2]; int ports; } Sequencer;

/* alsa-lib's own setters, already loaded into Qtractor. */
void snd_seq_queue_tempo_set_tempo (void*, unsigned int);
void snd_seq_queue_tempo_set_ppq (void*, int);
void snd_seq_queue_tempo_set_skew (void*, unsigned int);
void snd_seq_queue_tempo_set_skew_base (void*, unsigned int);

int snd_seq_open (void** handle, const char* name, int streams, int mode)
{
    Sequencer* s = calloc (1, sizeof (Sequencer));
    if (s == NULL || pipe (s->fds) != 0) { free (s); return -ENOMEM; }
    *handle = s;
    return 0;
}
int snd_seq_close (void* h) { Sequencer* s = h; close (s->fds[0]); close (s->fds[1]); free (s); return 0; }
int snd_seq_client_id (void* h) { return 128; }
int snd_seq_set_client_name (void* h, const char* name) { return 0; }
int snd_seq_create_simple_port (void* h, const char* name, unsigned int caps, unsigned int type) { return ((Sequencer*) h)->ports++; }
int snd_seq_delete_simple_port (void* h, int port) { return 0; }
int snd_seq_alloc_queue (void* h) { return 0; }
int snd_seq_free_queue (void* h, int q) { return 0; }
int snd_seq_control_queue (void* h, int q, int type, int value, void* ev) { return 0; }
int snd_seq_drain_output (void* h) { return 0; }
int snd_seq_drop_input (void* h) { return 0; }
int snd_seq_drop_output (void* h) { return 0; }
int snd_seq_event_input (void* h, void** ev) { *ev = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (void* h, int fetch) { return 0; }
int snd_seq_event_output (void* h, void* ev) { return 0; }
int snd_seq_event_output_direct (void* h, void* ev) { return 0; }
int snd_seq_free_event (void* ev) { return 0; }
int snd_seq_poll_descriptors_count (void* h, short events) { return 1; }
int snd_seq_poll_descriptors (void* h, struct pollfd* fds, unsigned int space, short events)
{
    if (space < 1) return 0;
    fds->fd = ((Sequencer*) h)->fds[0];
    fds->events = POLLIN;
    fds->revents = 0;
    return 1;
}
int snd_seq_get_any_client_info (void* h, int client, void* info) { return -ENOENT; }
int snd_seq_get_any_port_info (void* h, int client, int port, void* info) { return -ENOENT; }
int snd_seq_query_next_client (void* h, void* info) { return -ENOENT; }
int snd_seq_query_next_port (void* h, void* info) { return -ENOENT; }
int snd_seq_query_port_subscribers (void* h, void* subs) { return -ENOENT; }
int snd_seq_get_port_info (void* h, int port, void* info) { return 0; }
int snd_seq_set_port_info (void* h, int port, void* info) { return 0; }
int snd_seq_get_queue_status (void* h, int q, void* status) { return 0; }
int snd_seq_get_queue_tempo (void* h, int q, void* tempo)
{
    snd_seq_queue_tempo_set_tempo (tempo, 500000);
    snd_seq_queue_tempo_set_ppq (tempo, 96);
    snd_seq_queue_tempo_set_skew (tempo, 0x10000);
    snd_seq_queue_tempo_set_skew_base (tempo, 0x10000);
    return 0;
}
int snd_seq_set_queue_tempo (void* h, int q, void* tempo) { return 0; }
int snd_seq_set_queue_timer (void* h, int q, void* timer) { return 0; }
int snd_seq_remove_events (void* h, void* what) { return 0; }
int snd_seq_subscribe_port (void* h, void* sub) { return 0; }
int snd_seq_unsubscribe_port (void* h, void* sub) { return 0; }
