intrinsic dynamic class NetStream
{
	var bufferLength:Number;
	var bufferTime:Number;
	var bytesLoaded:Number;
	var bytesTotal:Number;
	var currentFps:Number;
	var time:Number;
	function NetStream(connection:NetConnection);
	function close():Void;
	function pause(flag:Boolean):Void;
	function play(name:Object, start:Number, len:Number, reset:Object):Void;
	function seek(offset:Number):Void;
	function setBufferTime(bufferTime:Number):Void;
	function onCuePoint(infoObject:Object):Void;
	function onMetaData(infoObject:Object):Void;
	function onStatus(infoObject:Object):Void;
}
