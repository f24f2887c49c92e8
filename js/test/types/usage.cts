// The CommonJS declarations, as a require() caller sees them.
import pe = require('polylineencoder');

const s: string = pe.encode([[38.5, -120.2]]);
const points: [number, number][] = pe.decode(s);
console.log(points.length, pe.PolylineError.name);
