/* A JACK MIDI client for the host checks: plays one note on each MIDI channel it is given, all at once, a
 * quarter of every half second, on its port "out" (jack_midiseq plays on channel 1 only).
 *
 *   jack-midi-channels NAME CHANNEL:NOTE...      e.g. jack-midi-channels song 1:60 10:38
 */
#include <jack/jack.h>
#include <jack/midiport.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Arguments past 16 notes are ignored without an error, because the parsing loop stops at
   MAX_NOTES. */
#define MAX_NOTES 16

static jack_port_t* port;
static int channels[MAX_NOTES], notes[MAX_NOTES], count;
static jack_nframes_t period, position;
/* Set only by the signal handler and polled by main's sleep loop. */
static volatile sig_atomic_t done;

static void send(void* buffer, jack_nframes_t at, int status, int velocity)
{
    for (int i = 0; i < count; ++i)
    {
        /* All notes share the frame at. If the buffer has no room, the remaining notes of this
           event are dropped. */
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, 3);
        if (event == NULL)
            return;
        /* Channels are 1-based on the command line and 0-based in the status byte: a note-on for
           channel 10 gives 0x90 | 9 = 0x99. */
        event[0] = (jack_midi_data_t)(status | (channels[i] - 1));
        event[1] = (jack_midi_data_t)notes[i];
        event[2] = (jack_midi_data_t)velocity;
    }
}

static int process(jack_nframes_t frames, void* arg)
{
    (void)arg;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    /* position survives between callbacks, so each cycle of period frames runs across buffer
       boundaries. */
    for (jack_nframes_t i = 0; i < frames; ++i, position = (position + 1) % period)
    {
        /* Note-on comes at the start of each cycle and note-off halfway through. At 48000 Hz the
           period is 24000, so notes sound for 12000 frames, a quarter second every half second. */
        if (position == 0)
            send(buffer, i, 0x90, 100);
        else if (position == period / 2)
            send(buffer, i, 0x80, 0);
    }
    return 0;
}

static void stop(int signal)
{
    (void)signal;
    /* The handler only sets the flag; main sees it within one 100 ms sleep and closes the client. */
    done = 1;
}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s NAME CHANNEL:NOTE...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc && count < MAX_NOTES; ++i)
    {
        if (sscanf(argv[i], "%d:%d", &channels[count], &notes[count]) != 2 || channels[count] < 1 ||
            channels[count] > 16 || notes[count] < 0 || notes[count] > 127)
        {
            fprintf(stderr, "not CHANNEL:NOTE: %s\n", argv[i]);
            return 2;
        }
        ++count;
    }
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf(stderr, "no JACK server\n");
        return 1;
    }
    /* The period is set before jack_activate, so the callback only ever reads the half-second
       value. */
    period = jack_get_sample_rate(client) / 2;
    port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port == NULL || jack_set_process_callback(client, process, NULL) != 0 || jack_activate(client) != 0)
    {
        fprintf(stderr, "could not start the client\n");
        return 1;
    }
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    while (!done)
        usleep(100000);
    jack_client_close(client);
    return 0;
}
