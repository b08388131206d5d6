// Events page (/ and /events): every event, newest first, with its sessions and
// links to the live page, the results and the best laps.
'use strict';

(() => {
    const V = Velmora;
    const MAX_EVENTS = 50;

    function sessionRows(eventId, sessions) {
        return sessions.map((s) => ({
            attributes: { 'data-session-id': s.session_id },
            cells: [
                V.link(`/ac/event/${eventId}/result#session=${s.session_id}`, s.name || s.type),
                s.type,
                V.dateTime(s.start_time),
                s.is_finished ? 'finished' : 'running',
            ],
        }));
    }

    async function eventSection(event, tracks, live) {
        const id = event.event_id;
        const track = tracks.get(event.track_config_id);
        const sessions = await V.api(`event/${id}/sessions`, 'sessions');
        const links = V.el('p', null,
            live.has(id) ? V.link(`/ac/event/${id}/live`, 'Live timing') : null, live.has(id) ? ' | ' : null,
            V.link(`/ac/event/${id}/result`, 'Results'), ' | ',
            V.link(`/bestlap#event=${id}`, 'Best laps'));
        return V.el('section', { class: 'event', 'data-event-id': id },
            V.el('h2', null, event.name || event.server_name),
            V.el('p', null, track ? `${track.display_name || track.track_name}` : '', event.team_event ? ' (team event)' : ''),
            links,
            sessions.length > 0
                ? V.table(`sessions-${id}`, ['Session', 'Type', 'Started', 'State'], sessionRows(id, sessions))
                : V.el('p', null, 'No sessions with laps yet.'));
    }

    V.run(async () => {
        const [events, liveEvents, trackList] = await Promise.all([
            V.api('events', 'events'), V.api('events/live', 'events'), V.api('tracks', 'tracks')]);
        const tracks = new Map(trackList.map((t) => [t.track_config_id, t]));
        const live = new Set(liveEvents.map((e) => e.event_id));
        const sections = await Promise.all(events.slice(0, MAX_EVENTS).map((e) => eventSection(e, tracks, live)));
        document.getElementById('content').replaceChildren(...sections);
        V.setStatus(events.length === 0 ? 'No events recorded yet.' : '');
    });
})();
