package p
const x