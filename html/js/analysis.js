// Lap analysis page (/analysis/lap/<id>, /analysis/compare/lap1/<a>/lap2/<b>):
// each lap's summary and its telemetry decoded into a speed trace over the
// lap and the driven line.
'use strict';

(() => {
    const V = Velmora;
    const SVG = 'http://www.w3.org/2000/svg';
    const COLOURS = ['#d62728', '#1f77b4'];
    const CHART = { width: 800, height: 250 };

    function svgElement(tag, attributes) {
        const node = document.createElementNS(SVG, tag);
        for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
        return node;
    }
    function polyline(points, colour) {
        return svgElement('polyline', {
            points: points.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' '),
            fill: 'none', stroke: colour, 'stroke-width': 2, 'vector-effect': 'non-scaling-stroke',
        });
    }

    // Speed over the lap's spline position, every lap on the same axes.
    function speedChart(laps) {
        const top = Math.max(1, ...laps.flatMap((l) => l.samples.map((s) => s.speed)));
        const svg = svgElement('svg', { id: 'speed-chart', viewBox: `0 0 ${CHART.width} ${CHART.height}`, class: 'chart' });
        laps.forEach((lap, n) => svg.append(polyline(lap.samples.map((s) => [
            s.nsp * CHART.width, CHART.height - (s.speed / top) * (CHART.height - 10)]), COLOURS[n])));
        return V.el('figure', null, svg, V.el('figcaption', null, `Speed over the lap (top ${top.toFixed(0)} km/h)`));
    }

    // The driven line in the ground plane.
    function lineChart(laps) {
        const points = laps.flatMap((l) => l.samples);
        const xs = points.map((p) => p.x);
        const zs = points.map((p) => p.z);
        const [minX, minZ] = [Math.min(...xs), Math.min(...zs)];
        const size = Math.max(1, Math.max(...xs) - minX, Math.max(...zs) - minZ);
        const margin = size * 0.05;
        const svg = svgElement('svg', { id: 'line-chart', viewBox: `${minX - margin} ${minZ - margin} ${size + 2 * margin} ${size + 2 * margin}`, class: 'chart square' });
        laps.forEach((lap, n) => svg.append(polyline(lap.samples.map((s) => [s.x, s.z]), COLOURS[n])));
        return V.el('figure', null, svg, V.el('figcaption', null, 'Driven line'));
    }

    function summaryTable(n, lapId, summary, samples) {
        const lap = summary.lap;
        const rows = [
            ['Driver', V.link(`/driver#user=${summary.user_id}`, V.userName(summary.user_id))],
            ['Car', V.carName(summary.car_id)],
            ['Event', V.link(`/ac/event/${summary.event_id}/result`, summary.event_name)],
            ['Track', `${summary.track_name} (${summary.track_length} m)`],
            ['Session', `${summary.session_type}, ${summary.weather}, air ${summary.air_temp} °C, road ${summary.road_temp} °C`],
            ['Lap time', V.lapTime(lap.time)],
            ['Sectors', [lap.sector_1, lap.sector_2, lap.sector_3].map(V.seconds).join(' / ')],
            ['Tyre, grip', `${lap.tyre}, ${(lap.grip * 100).toFixed(1)} %`],
            ['Speed', `max ${lap.max_speed} km/h, average ${lap.avg_speed} km/h`],
            ['Cuts, crashes', `${lap.cuts} cuts, ${lap.crashes} crashes, ${lap.car_crashes} with cars`],
            ['Driven', V.dateTime(lap.finished_at)],
            ['Telemetry', samples === null ? 'none' : `${samples} samples`],
        ];
        return V.el('section', { class: 'lap', id: `lap-${n + 1}`, 'data-lap-id': lapId, 'data-samples': samples === null ? '' : samples },
            V.el('h2', { style: `color: ${COLOURS[n]}` }, `Lap ${lapId}`),
            V.table(`summary-${n + 1}`, ['', ''], rows.map(([label, value]) => ({ cells: [label, value] }))));
    }

    async function loadLap(lapId) {
        const [summary, response] = await Promise.all([
            V.api(`lap/summary/${lapId}`, 'summary'), fetch(`/api/ac/lap/telemetry/${lapId}`)]);
        const telemetry = response.ok ? LapTelemetry.decode(await response.arrayBuffer()) : null;
        return { lapId, summary, samples: telemetry ? telemetry.samples : null };
    }

    function compareForm(lapId) {
        const input = V.el('input', { type: 'number', min: '1', id: 'compare-lap' });
        const form = V.el('form', null, `Compare lap ${lapId} with lap `, input, ' ', V.el('button', { type: 'submit' }, 'Compare'));
        form.addEventListener('submit', (event) => {
            event.preventDefault();
            if (input.value) location.href = `/analysis/compare/lap1/${lapId}/lap2/${Number(input.value)}`;
        });
        return form;
    }

    V.run(async () => {
        const parts = V.pathParts();
        const lapIds = parts[1] === 'compare' ? [parts[3], parts[5]] : [parts[2]];
        const laps = await Promise.all(lapIds.map(loadLap));
        await V.loadNames(laps.map((l) => l.summary));
        const withTelemetry = laps.filter((l) => l.samples !== null && l.samples.length > 0);
        document.getElementById('content').replaceChildren(
            ...laps.map((l, n) => summaryTable(n, l.lapId, l.summary, l.samples === null ? null : l.samples.length)),
            ...(withTelemetry.length > 0 ? [speedChart(withTelemetry), lineChart(withTelemetry)] : [V.el('p', null, 'No telemetry for these laps.')]),
            compareForm(lapIds[0]));
        V.setStatus('');
    });
})();
