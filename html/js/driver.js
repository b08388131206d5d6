// Driver page (/driver#user=<id>): one driver's events, totals and the tracks
// and cars with the most distance; without an id, the list of drivers.
'use strict';

(() => {
    const V = Velmora;

    function ago(seconds) {
        if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
        if (seconds < 172800) return `${Math.floor(seconds / 3600)} h ago`;
        return `${Math.floor(seconds / 86400)} days ago`;
    }

    function totals(detail) {
        const item = (key, label, value) => V.el('li', { 'data-total': key }, `${label}: `, V.el('b', null, value));
        return V.el('ul', { id: 'totals' },
            item('events', 'Events', detail.total_events),
            item('distance', 'Distance', `${detail.total_distance_driven_km} km`),
            item('laps', 'Laps', detail.total_laps),
            item('valid_laps', 'Valid laps', detail.total_valid_laps));
    }

    async function showDriver(id) {
        const [user, detail] = await Promise.all([V.api(`user/${id}`, 'user'), V.api(`user/${id}/summary`, 'driver')]);
        document.getElementById('title').textContent = user.name || `Driver ${id}`;
        document.getElementById('content').replaceChildren(
            V.el('p', null, user.country ? `Country: ${user.country}` : ''),
            totals(detail),
            V.el('h2', null, 'Events'),
            V.table('driver-events', ['Event', 'Track', 'Team', 'Distance', 'Laps', 'Valid laps', 'Last driven'],
                detail.events.map((e) => ({
                    cells: [e.event_name, e.track_name, e.team_name || '', `${e.distance_driven_km} km`, e.total_laps,
                        e.total_valid_laps, ago(e.time_ago_sec)],
                }))),
            V.el('h2', null, 'Tracks'),
            V.table('top-tracks', ['Track', 'Distance'],
                detail.top_tracks.map((t) => ({ cells: [t.track_name, `${t.distance_driven} km`] }))),
            V.el('h2', null, 'Cars'),
            V.table('top-cars', ['Car', 'Distance'],
                detail.top_cars.map((c) => ({ cells: [c.car_name, `${c.distance_driven} km`] }))));
        V.setStatus('');
    }

    async function showDrivers() {
        const users = await V.api('users', 'users');
        document.getElementById('content').replaceChildren(V.el('ul', { id: 'drivers' },
            ...users.map((u) => V.el('li', { 'data-user-id': u.user_id }, V.link(`#user=${u.user_id}`, u.name)))));
        V.setStatus(users.length === 0 ? 'No drivers recorded yet.' : '');
    }

    V.run(() => {
        const id = V.hashParams().get('user');
        return id ? showDriver(Number(id)) : showDrivers();
    });
})();
